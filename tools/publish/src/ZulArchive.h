#pragma once
// Single-file, password-protected ZIP archives (".zul") as the launcher unpacks them.

#include "kelra/publish/Publisher.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelra::publish {

struct ZulEntry
{
    std::string name; // UTF-8
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    bool executable = false;
};

struct ZulContent
{
    ZulEntry entry;
    // None for an empty file: the writer stores no data, so it encrypts none.
    std::optional<Encryption> encryption;
};

// Writes an archive holding one entry with the file's bytes. Entry times and owners are
// fixed, so equal inputs give equal entries; only the encryption's random salt differs.
// passwordBytes are the raw passphrase bytes. Throws PublishError naming the archive.
void WriteZulArchive(const std::filesystem::path& archive, const std::filesystem::path& source,
                     const std::string& entryName, bool executable,
                     const std::string& passwordBytes, Encryption encryption);

// Opens the archive with the password and reads its one entry through. Empty when it is not
// such an archive, the password does not open it, or it holds anything but one file.
std::optional<ZulContent> ReadZulArchive(const std::filesystem::path& archive,
                                         const std::string& passwordBytes);

} // namespace kelra::publish
