/*
 * Stores files under names made from their SHA-256 digest. New content is written to a name from
 * incoming() and handed to put(), while adopt() takes in an existing file; both end in placed(),
 * which renames it into the store or keeps the object already there. placed() notes the folders it
 * changed, and sync() flushes them, so it has to run after the last object and before lists that
 * name the objects are put in place.
 */
#include "kelra/publish/ObjectStore.h"

#include "PublishSteps.h"
#include "kelra/core/release/Sha256.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <unistd.h>

// Objects are written beside the store under a temporary name, flushed, and renamed into
// place, so a name in the store always holds all of its bytes; the folders they were renamed
// into are flushed before any list names them.

namespace kelra::publish {

namespace fs = std::filesystem;
using detail::Fd;

namespace {

constexpr std::size_t kHexDigits = 64;
constexpr std::size_t kMaxExtension = 16;

bool isLowerHex(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
    });
}

// Works for files and folders alike; fsync needs no write access, so a read-only descriptor will
// do. Folders are passed with O_DIRECTORY, which makes the open fail on anything else.
void syncPath(const fs::path& path, int flags)
{
    Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        throw PublishError(path.string() + ": cannot be flushed to the disk");
}

} // namespace

std::string ObjectExtension(const std::string& downloadName)
{
    const auto slash = downloadName.rfind('/');
    const std::string base =
        slash == std::string::npos ? downloadName : downloadName.substr(slash + 1);
    const auto dot = base.rfind('.');
    // Drops names without a dot, dot files such as ".hidden", endings longer than 16 characters
    // after the dot, and names ending in a dot. "inc/data.tar.gz" gives ".gz".
    if (dot == std::string::npos || dot == 0 || base.size() - dot > kMaxExtension + 1 ||
        dot + 1 == base.size())
        return {};
    const std::string ext = base.substr(dot);
    const bool plain = std::all_of(ext.begin() + 1, ext.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    });
    return plain ? ext : std::string();
}

std::string ObjectName(const std::string& sha256Hex, const std::string& extension)
{
    return sha256Hex.substr(0, 2) + "/" + sha256Hex + extension;
}

std::string ObjectNameOf(const std::string& urlOrPath)
{
    const std::string marker = std::string("/") + kObjectsFolder + "/";
    const auto at = urlOrPath.rfind(marker);
    if (at == std::string::npos)
        return {};
    const std::string name = urlOrPath.substr(at + marker.size());
    // The shortest valid name has 67 characters: two digits, a slash and the 64 of the digest.
    if (name.size() < 3 + kHexDigits || name[2] != '/')
        return {};
    const std::string hex = name.substr(3, kHexDigits);
    const std::string ext = name.substr(3 + kHexDigits);
    // The folder must repeat the digest's first two digits, and the rest must be a single plain
    // extension. The "x" is there because ObjectExtension gives nothing for a name that starts
    // with its dot. ".a.b" fails, as only ".b" comes back, and so does anything with a slash, so
    // an accepted name cannot lead out of the store.
    if (!isLowerHex(hex) || name.substr(0, 2) != hex.substr(0, 2) ||
        (!ext.empty() && ObjectExtension("x" + ext) != ext))
        return {};
    return name;
}

std::string FileSha256Hex(const fs::path& file)
{
    try {
        return release::ToHex(release::FileSha256(file).sha256);
    } catch (const std::exception&) {
        throw PublishError(file.string() + ": cannot be read");
    }
}

ObjectStore::ObjectStore(fs::path updateFolder) : m_folder(std::move(updateFolder) / kObjectsFolder)
{
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    if (ec || !fs::is_directory(m_folder))
        throw PublishError(m_folder.string() + ": cannot be created");
    // Left by a publication that was killed; the caller holds the output's lock.
    for (const auto& entry : fs::directory_iterator(m_folder, ec))
        if (entry.path().filename().string().starts_with(".incoming-"))
            fs::remove_all(entry.path(), ec);
    m_incoming = m_folder / (".incoming-" + std::to_string(::getpid()));
    // Lies inside the store so that the later rename stays on one file system; a rename across
    // file systems would fail.
    fs::create_directory(m_incoming, ec);
    if (ec)
        throw PublishError(m_incoming.string() + ": cannot be created (" + ec.message() + ")");
}

ObjectStore::~ObjectStore()
{
    // The error code overload keeps a failed removal from throwing out of the destructor. What
    // remains is cleared by the next ObjectStore on this folder.
    std::error_code ec;
    fs::remove_all(m_incoming, ec);
}

fs::path ObjectStore::incoming()
{
    return m_incoming / std::to_string(++m_next);
}

std::string ObjectStore::put(const fs::path& temp, const std::string& extension)
{
    // Flushed before the rename, so that after a power cut the final name cannot stand for bytes
    // that never reached the disk.
    syncPath(temp, O_RDONLY);
    return placed(temp, FileSha256Hex(temp), extension);
}

std::string ObjectStore::adopt(const fs::path& file, const std::string& extension)
{
    const std::string hex = FileSha256Hex(file);
    // The content is already stored, so no link or copy is made. The empty path tells placed()
    // that there is no temporary file to remove; it still checks the stored object.
    if (fs::is_regular_file(pathOf(ObjectName(hex, extension))))
        return placed({}, hex, extension);
    const fs::path temp = incoming();
    std::error_code ec;
    fs::create_hard_link(file, temp, ec);
    if (ec) {
        fs::copy_file(file, temp, ec);
        if (ec)
            throw PublishError(temp.string() + ": cannot be written (" + ec.message() + ")");
    }
    syncPath(temp, O_RDONLY); // a release of the fixed-URL layout never flushed its files
    return placed(temp, hex, extension);
}

// Expects hex to be the digest of temp and does not compute it again. temp may be empty only when
// the target already exists.
std::string ObjectStore::placed(const fs::path& temp, const std::string& hex,
                                const std::string& extension)
{
    const std::string name = ObjectName(hex, extension);
    const fs::path target = pathOf(name);
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) {
        // Never rewritten: a cache anywhere may hold these bytes under this URL for a year.
        if (FileSha256Hex(target) != hex)
            throw PublishError(target.string() +
                               ": does not hold the bytes its name says (damaged on the "
                               "server); remove it and publish again");
        if (!temp.empty())
            fs::remove(temp, ec);
        return name;
    }
    fs::create_directories(target.parent_path(), ec);
    // Sets mode 0644, so that a web server running as another user can read the object whatever
    // mode the temporary file had.
    fs::permissions(temp,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    ec);
    fs::rename(temp, target, ec);
    if (ec)
        throw PublishError(target.string() + ": cannot be put in place (" + ec.message() + ")");
    m_touched.insert(target.parent_path());
    return name;
}

void ObjectStore::sync()
{
    // A two-digit folder may be new, and its own entry lives in the objects folder, so that one is
    // flushed too. With nothing renamed, nothing is flushed.
    if (!m_touched.empty())
        m_touched.insert(m_folder);
    for (const auto& folder : m_touched)
        syncPath(folder, O_RDONLY | O_DIRECTORY);
    // Cleared only after each flush succeeded; if one throws, the set is still complete for
    // another call.
    m_touched.clear();
}

} // namespace kelra::publish
