#include "FolderLock.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kelra::test {

namespace fs = std::filesystem;

namespace {

bool SetImmutable(const fs::path& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

FolderLock::FolderLock(fs::path path) : m_path(std::move(path))
{
    if (SetImmutable(m_path, true)) {
        m_how = How::Immutable;
        return;
    }
    // Without the right to set the attribute the write bits of a folder still bind (a file's
    // own bits do not keep it from being renamed, so a file cannot be locked this way).
    if (::geteuid() != 0 && fs::is_directory(m_path)) {
        std::error_code ec;
        fs::permissions(m_path,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, ec);
        if (!ec)
            m_how = How::ReadOnly;
    }
}

FolderLock::~FolderLock()
{
    std::error_code ec;
    switch (m_how) {
    case How::Immutable:
        SetImmutable(m_path, false);
        break;
    case How::ReadOnly:
        fs::permissions(m_path, fs::perms::owner_write, fs::perm_options::add, ec);
        break;
    case How::None:
        break;
    }
}

std::string FolderLock::how() const
{
    switch (m_how) {
    case How::Immutable:
        return "immutable";
    case How::ReadOnly:
        return "read-only";
    case How::None:
        break;
    }
    return "not locked";
}

} // namespace kelra::test
