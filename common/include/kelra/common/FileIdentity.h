#pragma once
// What tells that a file is still the one seen earlier without reading it: its size, the time
// its content was last written, the time anything of it last changed (set by the system on every
// write, rename or change of times, and not settable by a program) and where it lives (device
// and file number). Equal identities mean the file was not touched in between, as build tools
// and version control take it.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kelra {

struct FileIdentity
{
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint64_t device = 0;
    std::uint64_t fileNumber = 0;
    // Changed in the last two seconds: a write within the same tick of a coarse clock would
    // leave the times as they are, so such a file's identity says nothing yet.
    bool recent = false;

    bool operator==(const FileIdentity& o) const
    {
        return size == o.size && modifiedNs == o.modifiedNs && changedNs == o.changedNs &&
               device == o.device && fileNumber == o.fileNumber;
    }
};

inline constexpr std::int64_t kRecentChangeNs = 2'000'000'000;

// The identity of a regular file; nullopt for anything else or when it cannot be looked at.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& file);

} // namespace kelra
