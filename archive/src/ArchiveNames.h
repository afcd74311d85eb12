#pragma once
// How entry names and file paths travel between libarchive and the file system, per operating
// system. POSIX: libarchive's narrow names, made UTF-8 by the calling thread's locale. Windows:
// its wide names and wide paths, so that nothing passes through the ANSI code page.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct archive;
struct archive_entry;

namespace kelra::detail {

// Held by every thread while it reads entry names or hands paths to libarchive.
class EntryNameScope
{
public:
    EntryNameScope();
    ~EntryNameScope();
    EntryNameScope(const EntryNameScope&) = delete;
    EntryNameScope& operator=(const EntryNameScope&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// archive_read_open_filename() for a path of this system.
int OpenArchiveFile(archive* reader, const std::filesystem::path& file, std::size_t blockSize);

// The entry's name as UTF-8; nothing when it has none.
std::optional<std::string> EntryNameUtf8(archive_entry* entry);

// Makes the disk writer write the entry at `path`.
void SetEntryPath(archive_entry* entry, const std::filesystem::path& path);

} // namespace kelra::detail
