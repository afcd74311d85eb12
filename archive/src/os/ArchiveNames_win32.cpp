#include "../ArchiveNames.h"

#include <archive.h>
#include <archive_entry.h>
#include <cwchar>
#include <windows.h>

namespace kelra::detail {

// The wide names below do not depend on any locale: libarchive turns code page 437 or UTF-8
// names into UTF-16 itself.
struct EntryNameScope::State
{};

EntryNameScope::EntryNameScope() = default;
EntryNameScope::~EntryNameScope() = default;

int OpenArchiveFile(archive* reader, const std::filesystem::path& file, std::size_t blockSize)
{
    return archive_read_open_filename_w(reader, file.c_str(), blockSize);
}

std::optional<std::string> EntryNameUtf8(archive_entry* entry)
{
    const wchar_t* name = archive_entry_pathname_w(entry);
    if (!name)
        return std::nullopt;
    const int length = static_cast<int>(std::wcslen(name));
    if (length == 0)
        return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::nullopt; // not valid UTF-16: a name nothing could be written under
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, length, text.data(), bytes, nullptr, nullptr);
    return text;
}

void SetEntryPath(archive_entry* entry, const std::filesystem::path& path)
{
    archive_entry_copy_pathname_w(entry, path.c_str());
}

} // namespace kelra::detail
