// The single-instance lock: flock on a file named after the lock. The system drops the lock
// with the last descriptor, so it ends with the process, however the process ends.
#include "kelra/platform/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelra {

namespace {

// Where the lock files live: the user's runtime folder (private to the user and the login
// session, like the mutex's namespace), else the temp folder with the user's id in the name.
std::filesystem::path lockFilePath(const std::string& name)
{
    std::string safe;
    for (const char c : name)
        safe += (c == '/' || c == '\0') ? '_' : c;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::error_code ec;
        if (std::filesystem::is_directory(runtime, ec))
            return std::filesystem::path(runtime) / (safe + ".lock");
    }
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec)
        temp = "/tmp";
    return temp / (safe + "-" + std::to_string(::getuid()) + ".lock");
}

// Descriptors of the locks taken; kept open until the process ends.
std::mutex& heldMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

} // namespace

bool AcquireSingleInstanceLock(const std::string& name)
{
    const auto path = lockFilePath(name);
    // O_NOFOLLOW: in a shared temp folder nobody can point our lock at another file.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Like a mutex that cannot be created: the program goes on without the lock.
        return true;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return true;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        return error != EWOULDBLOCK;
    }
    std::lock_guard guard(heldMutex());
    static auto* held = new std::vector<int>;
    held->push_back(fd);
    return true;
}

void CheckSingleInstance()
{
    if (!AcquireSingleInstanceLock("Vardo2GameLauncher"))
        TerminateSelf();
}

} // namespace kelra
