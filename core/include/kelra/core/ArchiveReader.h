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

class ArchiveReader
{
public:
    virtual ~ArchiveReader() = default;

    // Extracts every entry of the ZIP archive into baseFolder: stored folders recreated,
    // existing files replaced (read-only ones too), stored attributes applied. password holds
    // the raw passphrase bytes (Windows-1252). Entries whose path would leave baseFolder are
    // not written. Throws ArchiveError on a damaged archive, a wrong password or a failed
    // write; entries written before the failure stay.
    virtual void extractAll(const std::filesystem::path& archive,
                            const std::filesystem::path& baseFolder,
                            const std::string& password) = 0;
};

} // namespace kelra
