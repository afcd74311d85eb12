#include "kelra/common/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace kelra {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes and reports the close's own error (a delayed write error shows up here).
    int close()
    {
        const int rc = ::close(std::exchange(m_fd, -1));
        return rc == 0 ? 0 : errno;
    }

private:
    void reset()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

    int m_fd;
};

// Removes the temporary file unless the rename took it.
class TempFileGuard
{
public:
    explicit TempFileGuard(std::string path) : m_path(std::move(path)) {}
    ~TempFileGuard()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void release() { m_path.clear(); }

private:
    std::string m_path;
};

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

int openForFlush(const std::filesystem::path& file, int mode)
{
    int fd;
    do {
        fd = ::open(file.c_str(), mode | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// fsync on a descriptor opened for reading flushes the whole file on Linux and the BSDs; a
// staged file carries the permission bits of the file it replaces, which may allow reading or
// writing only.
void flushFile(const std::filesystem::path& file)
{
    int raw = openForFlush(file, O_RDONLY);
    if (raw < 0 && errno == EACCES)
        raw = openForFlush(file, O_WRONLY);
    FileDescriptor fd(raw);
    if (!fd)
        throwErrno(errno, "cannot open " + file.string());
    if (::fsync(fd.get()) != 0)
        throwErrno(errno, "cannot flush " + file.string());
    if (const int error = fd.close(); error != 0)
        throwErrno(error, "cannot close " + file.string());
}

// A rename or removal is an entry in the folder, and reaches the disk with the folder. The
// change has taken effect when this runs, so a folder that cannot be flushed (some file systems
// refuse fsync on a folder) is no reason to report the change as failed.
void flushFolder(const std::filesystem::path& folder)
{
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.get());
}

} // namespace

void ReplaceFile(const std::filesystem::path& staged, const std::filesystem::path& target,
                 Durability durability)
{
    if (durability == Durability::Flushed)
        flushFile(staged);
    if (::rename(staged.c_str(), target.c_str()) != 0)
        throwErrno(errno, "cannot replace " + target.string());
    if (durability == Durability::Flushed)
        flushFolder(folderOf(target));
}

void MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to)
{
    ReplaceFile(from, to, Durability::Cached);
}

void MoveFileDurably(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        throwErrno(errno, "cannot move " + from.string());
    flushFolder(folderOf(to));
    if (folderOf(from) != folderOf(to))
        flushFolder(folderOf(from));
}

bool RemoveFileDurably(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT)
            return false;
        throwErrno(errno, "cannot remove " + path.string());
    }
    flushFolder(folderOf(path));
    return true;
}

void WriteFileAtomically(const std::filesystem::path& link, std::string_view content)
{
    // A symbolic link keeps pointing where it did: the file it names is the one replaced.
    std::filesystem::path target = link;
    std::error_code ec;
    if (std::filesystem::is_symlink(link, ec)) {
        auto resolved = std::filesystem::canonical(link, ec);
        if (!ec)
            target = std::move(resolved);
    }
    const std::string targetName = target.string();
    const std::filesystem::path folder = folderOf(target);

    // A file the owner marked read-only stays as it is, as an in-place write would.
    struct stat old
    {
    };
    const bool existed = ::stat(targetName.c_str(), &old) == 0;
    if (existed && ::access(targetName.c_str(), W_OK) != 0)
        throwErrno(errno, "cannot write " + targetName);

    std::random_device random;
    FileDescriptor fd;
    std::string tempName;
    for (int attempt = 0; !fd; ++attempt) {
        tempName = (folder / ("." + target.filename().string() + ".tmp" +
                              std::to_string(random() & 0xFFFFFFu)))
                       .string();
        // 0666 so the process's umask decides, as for any newly created file.
        fd =
            FileDescriptor(::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd && (errno != EEXIST || attempt > 100))
            throwErrno(errno, "cannot create a file beside " + targetName);
    }
    TempFileGuard guard(tempName);

    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, "cannot write " + tempName);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (existed && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
        throwErrno(errno, "cannot set the permissions of " + tempName);
    if (const int error = fd.close(); error != 0)
        throwErrno(error, "cannot close " + tempName);
    ReplaceFile(tempName, target, Durability::Flushed);
    guard.release();
}

} // namespace kelra
