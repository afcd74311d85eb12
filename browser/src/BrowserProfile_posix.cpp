/*
 * Keeps a profile folder in use by holding an flock on the folder's own descriptor. makeTemporary
 * first sweeps away folders whose lock is free, then creates and locks a new one. The descriptor
 * then stays in m_lock, where handOver and the destructor use it to reach the contents. Closing it
 * gives up the lock, so the destructor does that last.
 */
#include "BrowserProfile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelra::browser {

namespace fs = std::filesystem;

namespace {

// Every entry below a folder, deepest first, reached through descriptors only: a folder that
// another user owns can be changed while we walk it, and a symbolic link put there is never
// followed (also when this process runs as root).
void walkBelow(int dirFd, const std::function<void(int parent, const char* name, bool dir)>& visit)
{
    // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over and
    // dirFd stays open for the caller. The two share one read position, hence the rewinddir before
    // reading.
    const int copy = ::dup(dirFd);
    if (copy < 0)
        return;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st
        {
        };
        // A link to a folder is reported as the link itself, so isDir is false and its target is
        // not entered.
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool isDir = S_ISDIR(st.st_mode);
        if (isDir) {
            // If the folder cannot be opened, its contents are skipped but the folder itself is
            // still visited.
            const int child =
                ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                walkBelow(child, visit);
                ::close(child);
            }
        }
        // Comes after the descent: for a/b/c the order is c, b, a, because AT_REMOVEDIR works only
        // on an empty folder.
        visit(dirFd, name, isDir);
    }
    ::closedir(dir);
}

void removeBelow(int dirFd)
{
    walkBelow(dirFd, [](int parent, const char* name, bool dir) {
        ::unlinkat(parent, name, dir ? AT_REMOVEDIR : 0);
    });
}

int openFolder(const fs::path& folder)
{
    // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would
    // hold the lock after the launcher had ended.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes one temporary folder when no launcher holds its lock; its name is checked first.
void removeIfStale(const fs::path& tempFolder, const std::string& name)
{
    const int fd = openFolder(tempFolder / name);
    if (fd < 0)
        return; // gone, not a folder, or another user's
    // LOCK_NB fails at once while another launcher holds the folder, which is then left alone.
    // Once taken, the lock is kept until the removal is done.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        removeBelow(fd);
        ::rmdir((tempFolder / name).c_str());
    }
    ::close(fd);
}

} // namespace

fs::path TemporaryProfileParent(const fs::path&)
{
    // An error here gives an empty path instead of an exception.
    std::error_code ec;
    return fs::temp_directory_path(ec);
}

void RemoveStaleProfiles(const fs::path& tempFolder)
{
    std::error_code ec;
    for (fs::directory_iterator it(tempFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kTempProfilePrefix, 0) == 0)
            removeIfStale(tempFolder, name);
    }
}

BrowserProfile::BrowserProfile(fs::path path, std::intptr_t lock, bool temporary,
                               BrowserUser user)
    : m_path(std::move(path)), m_lock(lock), m_temporary(temporary), m_user(std::move(user))
{}

std::unique_ptr<BrowserProfile> BrowserProfile::makeTemporary(const fs::path& tempFolder,
                                                              const BrowserUser& user)
{
    RemoveStaleProfiles(tempFolder);
    // mkdtemp replaces the six X's in place, so afterwards pattern holds the real folder name.
    std::string pattern = (tempFolder / (std::string(kTempProfilePrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a profile folder in " + tempFolder.string() + ": " +
                                 std::strerror(errno));
    // Held until this process ends, however it ends: the mark of a folder in use.
    const int fd = openFolder(pattern);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close and rmdir may overwrite errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        ::rmdir(pattern.c_str());
        throw std::runtime_error("cannot lock the profile folder " + pattern + ": " +
                                 std::strerror(error));
    }
    return std::unique_ptr<BrowserProfile>(new BrowserProfile(pattern, fd, true, user));
}

std::unique_ptr<BrowserProfile> BrowserProfile::useFolder(const fs::path& folder,
                                                          const BrowserUser& user)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    // With no lock and temporary false, the destructor leaves the folder as it is.
    return std::unique_ptr<BrowserProfile>(new BrowserProfile(folder, -1, false, user));
}

BrowserProfile::~BrowserProfile()
{
    const int lockFd = static_cast<int>(m_lock);
    if (m_temporary) {
        if (lockFd >= 0)
            removeBelow(lockFd);
        ::rmdir(m_path.c_str());
    }
    if (lockFd >= 0)
        ::close(lockFd);
}

void BrowserProfile::handOver() const
{
    if (!m_user.switchUser)
        return;
    // A duplicate shares the lock with the original, so closing it below does not release the
    // folder. A folder from useFolder has no descriptor and is opened here.
    const int fd = m_lock >= 0 ? ::dup(static_cast<int>(m_lock)) : openFolder(m_path);
    if (fd < 0)
        return;
    const uid_t uid = m_user.uid;
    const gid_t gid = m_user.gid;
    walkBelow(fd, [uid, gid](int parent, const char* name, bool) {
        ::fchownat(parent, name, uid, gid, AT_SYMLINK_NOFOLLOW);
    });
    [[maybe_unused]] const int rc = ::fchown(fd, uid, gid);
    ::close(fd);
}

} // namespace kelra::browser
