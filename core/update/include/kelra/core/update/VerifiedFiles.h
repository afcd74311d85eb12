#pragma once
// The installed files that a signed scan found equal to their manifest entry, each with the
// identity it had then (kelra/common/FileIdentity.h). A later scan takes a file whose identity
// and entry are unchanged as verified without reading it, so the SHA-256 of an installation is
// computed once, not at every start. Only what a scan verified in full is kept: the next scan's
// records replace the earlier ones, and a record that does not read back is dropped (its file
// is then hashed again).

#include "kelra/common/FileIdentity.h"
#include "kelra/core/release/Sha256.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelra::update {

// Beside the launcher's other state, in the installation.
inline constexpr std::string_view kVerifiedFilesFile = "launcher/verified-files";

class VerifiedFiles
{
public:
    // Reads the records of the last scan; a missing or unreadable file gives none.
    explicit VerifiedFiles(std::filesystem::path file);

    // Whether this path was verified with this digest and has kept this identity since.
    bool stillVerified(const std::string& localPath, const FileIdentity& identity,
                       const release::Sha256Digest& sha256) const;
    // A file of this scan found equal to its entry. Called by the scan's workers.
    void record(const std::string& localPath, const FileIdentity& identity,
                const release::Sha256Digest& sha256);
    // This scan's records, written atomically over the last scan's. Throws on failure.
    void save() const;

private:
    struct Record
    {
        FileIdentity identity;
        release::Sha256Digest sha256{};
    };

    std::filesystem::path m_file;
    std::unordered_map<std::string, Record> m_previous;
    mutable std::mutex m_mutex;
    std::map<std::string, Record> m_current;
};

} // namespace kelra::update
