#pragma once
// The release objects: every file a release serves (game files, archives, the launcher) lives
// once below <out>/update/objects/ under a name derived from its bytes, and is never rewritten.
// A URL therefore always answers the same bytes, so any cache may keep it forever, and a
// player still reading an older release's lists finds that release's objects where they were.
//
//   objects/<first 2 hex digits>/<SHA-256 in hex><extension of the download's name>
//
// The extension is kept because the launcher recognises an archive by its URL ending ".zul".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace kelra::publish {

inline constexpr const char* kObjectsFolder = "objects"; // below <out>/update

// The extension an object of this download name gets: its last ".xyz" when that is short and
// plain (letters and digits), else none.
std::string ObjectExtension(const std::string& downloadName);

// "ab/ab12…ef.zul" for a digest in lower-case hex and an extension from ObjectExtension.
std::string ObjectName(const std::string& sha256Hex, const std::string& extension);

// The object name a URL or path ends with ("…/objects/ab/<hex>.zul" gives "ab/<hex>.zul"),
// when it has exactly that form; empty otherwise. Lists and records read back from the server
// go through here before any of their names touches the disk.
std::string ObjectNameOf(const std::string& urlOrPath);

// The objects folder of one output folder, held by one publication (under its lock).
class ObjectStore
{
public:
    explicit ObjectStore(std::filesystem::path updateFolder);
    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path pathOf(const std::string& name) const { return m_folder / name; }

    // A fresh temporary file name inside the store, on its file system, for an object being
    // written; nothing is created.
    std::filesystem::path incoming();
    // Puts a finished temporary file in under its content's name: flushed, then renamed into
    // place. An object already of that name is checked against its name and kept (the
    // temporary file goes). Returns the object's name.
    std::string put(const std::filesystem::path& temp, const std::string& extension);
    // An existing file (a previous release's download) made an object without writing it
    // again: linked when the file system allows, copied otherwise.
    std::string adopt(const std::filesystem::path& file, const std::string& extension);
    // Flushes every folder an object was renamed into, so that no list naming the objects can
    // outlive them on the disk.
    void sync();

private:
    std::string placed(const std::filesystem::path& temp, const std::string& hex,
                       const std::string& extension);

    std::filesystem::path m_folder;
    std::filesystem::path m_incoming;
    std::uint64_t m_next = 0;
    std::set<std::filesystem::path> m_touched;
};

// The digest of a file's bytes in lower-case hex. Throws PublishError when it cannot be read.
std::string FileSha256Hex(const std::filesystem::path& file);

} // namespace kelra::publish
