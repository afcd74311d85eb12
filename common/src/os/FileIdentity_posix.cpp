/*
 * Describes a regular file by its size, times, device and inode; a failed stat or another kind of
 * file gives no identity.
 */
#include "kelra/common/FileIdentity.h"

#include <sys/stat.h>
#include <time.h>

namespace kelra {

namespace {

std::int64_t nanoseconds(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& file)
{
    struct stat st
    {
    };
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileIdentity id{static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
                    nanoseconds(st.st_ctim), static_cast<std::uint64_t>(st.st_dev),
                    static_cast<std::uint64_t>(st.st_ino)};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A change time ahead of the clock gives a negative difference, which is below any positive
    // limit and so counts as recent.
    id.recent = nanoseconds(now) - id.changedNs < kRecentChangeNs;
    return id;
}

} // namespace kelra
