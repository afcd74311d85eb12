// The single-instance lock: flock on a file named after the lock. The system drops the lock
// with the last descriptor, so it ends with the process, however the process ends.
#include "kelra/platform/Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kelra {

namespace {

namespace fs = std::filesystem;

// Where the lock files live: the user's runtime folder (private to the user and the login
// session, like the mutex's namespace), else the temp folder with the user's id in the name.
fs::path lockFilePath(const std::string& name)
{
    std::string safe;
    for (const char c : name)
        safe += (c == '/' || c == '\0') ? '_' : c;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::error_code ec;
        if (fs::is_directory(runtime, ec))
            return fs::path(runtime) / (safe + ".lock");
    }
    std::error_code ec;
    auto temp = fs::temp_directory_path(ec);
    if (ec)
        temp = "/tmp";
    return temp / (safe + "-" + std::to_string(::getuid()) + ".lock");
}

// Descriptors of the locks taken; kept open until the process ends.
void keepOpen(int fd)
{
    static auto* m = new std::mutex;
    static auto* held = new std::vector<int>;
    std::lock_guard guard(*m);
    held->push_back(fd);
}

// Whether some process holds a flock on the file (device and inode), read from /proc/locks:
// the way to see the lock of a file that this user may not open, such as one an elevated
// launcher made.
bool heldByAnyone(const struct stat& st)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131 0 EOF"; a blocked waiter's line has "->".
        std::istringstream in(line);
        std::string number, kind, mode, access, pid, id;
        if (!(in >> number >> kind) || kind == "->" || kind != "FLOCK")
            continue;
        if (!(in >> mode >> access >> pid >> id))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3)
            continue;
        if (inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev))
            return true;
    }
    return false;
}

// A lock file is trusted when its owner is the caller, root (an elevated launcher of the same
// session), or the owner of the private folder it lies in (the player's runtime folder, seen by
// the player's elevated launcher). One that another user left in a shared folder is not.
bool trustedOwner(const struct stat& file, const fs::path& path)
{
    if (file.st_uid == ::geteuid() || file.st_uid == 0)
        return true;
    struct stat folder
    {
    };
    return ::stat(path.parent_path().c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
           folder.st_uid == file.st_uid && (folder.st_mode & 077) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Outcome { Locked, Refused, NoLock, Again };

// One try at the lock file. O_RDONLY is enough for flock, so a lock file that another user of
// the session made (readable by all) serves every launcher of the session.
Outcome tryLock(const fs::path& path)
{
    int fd;
    do {
        // O_NOFOLLOW: in a shared temp folder nobody can point our lock at another file.
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        struct stat st
        {
        };
        if ((errno != EACCES && errno != EPERM) || ::lstat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode) || !trustedOwner(st, path))
            return Outcome::NoLock;
        // A lock file this user cannot open (one an elevated launcher made private): its
        // holder, if any, is still running; if none, it is stale and is made again.
        if (heldByAnyone(st))
            return Outcome::Refused;
        return ::unlink(path.c_str()) == 0 ? Outcome::Again : Outcome::NoLock;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !trustedOwner(st, path)) {
        ::close(fd);
        return Outcome::NoLock;
    }
    // Readable by the session's other launcher (root's, or the player's), whatever the umask.
    if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0644)
        (void)::fchmod(fd, 0644);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Outcome::Refused : Outcome::NoLock;
    }
    // A launcher that found a stale private file may have replaced it meanwhile: the lock
    // counts only on the file that the name still names.
    struct stat now
    {
    };
    if (::stat(path.c_str(), &now) != 0 || !sameFile(now, st)) {
        ::close(fd);
        return Outcome::Again;
    }
    keepOpen(fd);
    return Outcome::Locked;
}

} // namespace

bool AcquireSingleInstanceLock(const std::string& name)
{
    const auto path = lockFilePath(name);
    for (int attempt = 0; attempt < 8; ++attempt) {
        switch (tryLock(path)) {
        case Outcome::Locked:
            return true;
        case Outcome::Refused:
            return false;
        case Outcome::NoLock:
            // Like a mutex that cannot be created (a folder that cannot be written, a file that
            // another user planted in a shared folder): the program goes on without the lock.
            return true;
        case Outcome::Again:
            break;
        }
    }
    return true;
}

void CheckSingleInstance()
{
    if (!AcquireSingleInstanceLock("Vardo2GameLauncher"))
        TerminateSelf();
}

} // namespace kelra
