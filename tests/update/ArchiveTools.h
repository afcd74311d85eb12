#pragma once
// Archives made by the real tools, at test time.

#include "kelra/test/ChildProcess.h"
#include "kelra/test/TempDir.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelra::test {

enum class ZipKind { InfoZipTraditional, InfoZipZip64, SevenZipAes };

// Zips every file below `tree` (names relative to it) into `archive` with the password.
inline void MakeZip(ZipKind kind, const std::filesystem::path& tree,
                    const std::filesystem::path& archive, const std::string& password)
{
    std::vector<std::string> argv;
    if (kind != ZipKind::SevenZipAes)
        argv = {"/bin/sh",
                "-c",
                kind == ZipKind::InfoZipZip64 ? "cd \"$1\" && exec zip -q -r -X -fz -P \"$2\" \"$3\" ."
                                              : "cd \"$1\" && exec zip -q -r -X -P \"$2\" \"$3\" .",
                "sh",
                tree.string(),
                password,
                archive.string()};
    else
        argv = {"/bin/sh",
                "-c",
                "cd \"$1\" && exec 7z a -bd -y -tzip -mem=AES256 -p\"$2\" \"$3\" . >/dev/null",
                "sh",
                tree.string(),
                password,
                archive.string()};
    const auto result = RunProcess(argv, {"LC_ALL=C.UTF-8"});
    if (!result.exited || result.exitCode != 0)
        throw std::runtime_error("the archive tool failed for " + archive.string());
}

// Adds 4 GiB to the size in the Zip64 field of the entry's local header (an archive made with
// InfoZipZip64), leaving its data as it was: a reader that compares only the low 32 bits of
// the size takes it for whole.
inline void DeclareFourGiBMore(const std::filesystem::path& archive, const std::string& entryName)
{
    std::string bytes = ReadFile(archive);
    std::size_t at = bytes.find(entryName); // the local header comes before the directory
    if (at == std::string::npos)
        throw std::runtime_error("no entry " + entryName + " in " + archive.string());
    at += entryName.size();
    while (at + 12 <= bytes.size() && bytes.compare(at, 2, std::string("\x01\x00", 2)) != 0)
        at += 4 + static_cast<unsigned char>(bytes[at + 2]) +
              256u * static_cast<unsigned char>(bytes[at + 3]);
    if (at + 12 > bytes.size())
        throw std::runtime_error("no Zip64 field for " + entryName);
    ++bytes[at + 8];
    WriteFile(archive, bytes);
}

} // namespace kelra::test
