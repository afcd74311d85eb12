#include "PublishSteps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

// The output folder of one publication: locked, a staging folder beside the release, and the
// swap that puts the staging folder in the release's place.

namespace kelra::publish::detail {

namespace fs = std::filesystem;

namespace {

std::string sysError(int err)
{
    return std::strerror(err);
}

// Where this publication stages the release, once the folders were found writable and the
// staging folders of killed publications removed.
fs::path stagingPath(const fs::path& updateFolder, const fs::path& release)
{
    if (::access(updateFolder.c_str(), W_OK) != 0)
        throw PublishError(updateFolder.string() + ": cannot be written (" + sysError(errno) + ")");
    if (fs::exists(release) && (::access(release.c_str(), W_OK) != 0))
        throw PublishError(release.string() + ": cannot be replaced (" + sysError(errno) + ")");
    // Left behind by a publication that was killed.
    const std::string prefix = std::string(".") + kReleaseName + ".staging-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(updateFolder, ec)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(prefix))
            fs::remove_all(entry.path(), ec);
    }
    return updateFolder / (prefix + std::to_string(::getpid()));
}

// The lists flushed before they go live, so that after a power cut the server shows either
// the old release or all of the new one.
void syncLists(const fs::path& staging)
{
    const fs::path inc = staging / "inc";
    std::error_code ec;
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(inc, ec))
        if (e.is_regular_file())
            paths.push_back(e.path());
    paths.push_back(inc);
    paths.push_back(staging);
    for (const auto& p : paths) {
        Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0 || ::fsync(fd.get()) != 0)
            throw PublishError(p.string() + ": cannot be flushed to the disk");
    }
}

void swapFolders(const fs::path& staging, const fs::path& release)
{
    std::error_code ec;
    if (!fs::exists(release, ec)) {
        fs::rename(staging, release, ec);
        if (ec)
            throw PublishError(release.string() + ": cannot be put in place (" + ec.message() +
                               ")");
        return;
    }
    // One atomic exchange: the server never sees a missing or half-old release folder.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, release.c_str(), RENAME_EXCHANGE) == 0)
        return;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        throw PublishError(release.string() + ": cannot be replaced (" + sysError(err) + ")");
    // File systems without the exchange: move the old one aside, the new one in, and put
    // the old one back when the second step fails.
    const fs::path aside = staging.string() + ".old";
    fs::rename(release, aside, ec);
    if (ec)
        throw PublishError(release.string() + ": cannot be replaced (" + ec.message() + ")");
    fs::rename(staging, release, ec);
    if (ec) {
        std::error_code ignore;
        fs::rename(aside, release, ignore);
        throw PublishError(release.string() + ": cannot be replaced (" + ec.message() + ")");
    }
    fs::rename(aside, staging, ec); // the staging folder's owner removes it
}

} // namespace

int lockUpdateFolder(const fs::path& updateFolder)
{
    std::error_code ec;
    fs::create_directories(updateFolder, ec);
    if (ec || !fs::is_directory(updateFolder))
        throw PublishError(updateFolder.string() + ": cannot be created (" +
                           (ec ? ec.message() : "not a folder") + ")");
    Fd lock(::open(updateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        throw PublishError(updateFolder.string() +
                           ": cannot be locked (is another publication running?)");
    return lock.release();
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

StagingFolder::~StagingFolder()
{
    if (!m_path.empty()) {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
}

ReleaseOutput::ReleaseOutput(const fs::path& outputFolder)
    : m_release(ReleaseFolder(outputFolder)), m_lock(lockUpdateFolder(outputFolder / "update")),
      m_staging(stagingPath(outputFolder / "update", m_release))
{
    std::error_code ec;
    if (!fs::create_directory(m_staging.path(), ec) || ec)
        throw PublishError(m_staging.path().string() + ": cannot be created (" + ec.message() +
                           ")");
}

ReleaseOutput::~ReleaseOutput() = default;

void ReleaseOutput::swapIn()
{
    std::error_code ec;
    fs::permissions(m_staging.path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    syncLists(m_staging.path());
    swapFolders(m_staging.path(), m_release);
}

} // namespace kelra::publish::detail
