#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kelra {

class ArchiveError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The archive names an entry the launcher keeps for itself (its settings, its programs, its
// state folder, the engine's staging files): nothing of the archive is written.
class ArchiveNameRefused : public ArchiveError
{
public:
    using ArchiveError::ArchiveError;
};

class ArchiveReader
{
public:
    virtual ~ArchiveReader() = default;

    // Extracts every entry of the ZIP archive into baseFolder: stored folders recreated,
    // existing files replaced (read-only ones too), stored attributes applied. password holds
    // the raw passphrase bytes (Windows-1252). Entries whose path would leave baseFolder are
    // not written; one naming what the launcher keeps for itself refuses the whole archive
    // before anything is written (ArchiveNameRefused). Throws ArchiveError on a damaged archive, a
    // wrong password or a failed write; entries written before the failure stay.
    virtual void extractAll(const std::filesystem::path& archive,
                            const std::filesystem::path& baseFolder,
                            const std::string& password) = 0;
};

} // namespace kelra
