/*
 * Reads regular files through an owned descriptor and appends bytes to files, turning failures
 * into a std::system_error that names the path. A ReadOnlyFile owns its descriptor from a
 * successful open until destruction or a move, with -1 meaning none. Its size and read work on
 * that same descriptor, so a rename of the path meanwhile does not switch them to another file.
 */
#include "../FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace kelra::detail {

namespace {

[[noreturn]] void fail(int error, const char* what, const std::filesystem::path& path)
{
    throw std::system_error(error, std::generic_category(), std::string(what) + path.string());
}

} // namespace

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) : m_path(path), m_handle(-1)
{
    // POSIX opens take no share locks, so a file another program writes still reads. The open
    // does not wait: a FIFO put where a file belongs would otherwise block it until a writer
    // came, and only regular files are read at all.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail(errno, "cannot open ", path);
    struct stat st
    {
    };
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        // Saved before close, which may change errno; a directory gives EISDIR, a FIFO or device
        // EINVAL.
        const int error = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        fail(error, "not a regular file: ", path);
    }
    m_handle = fd;
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(std::exchange(other.m_handle, -1))
{}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_handle >= 0)
            ::close(static_cast<int>(m_handle));
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

std::uint64_t ReadOnlyFile::size() const
{
    struct stat st
    {
    };
    if (::fstat(static_cast<int>(m_handle), &st) != 0)
        fail(errno, "cannot read ", m_path);
    return static_cast<std::uint64_t>(st.st_size);
}

// One call may return fewer bytes than asked; 0 for a nonzero count means the end of the file.
std::size_t ReadOnlyFile::read(void* buffer, std::size_t count)
{
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(m_handle), buffer, count);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            fail(errno, "cannot read ", m_path);
    }
}

void appendToFile(const std::filesystem::path& path, std::string_view bytes)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail(errno, "cannot open ", path);
    // write may take only part: with 10 bytes and a first result of 4, the next call starts at
    // byte 4 with 6 left.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            fail(error, "cannot write ", path);
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only here; EINTR is not retried, as the number may
    // already be free and reused.
    if (::close(fd) != 0 && errno != EINTR)
        fail(errno, "cannot write ", path);
}

} // namespace kelra::detail
