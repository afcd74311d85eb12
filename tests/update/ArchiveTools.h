#pragma once
// Archives made by the real tools, at test time.

#include "kelra/test/ChildProcess.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelra::test {

enum class ZipKind { InfoZipTraditional, SevenZipAes };

// Zips every file below `tree` (names relative to it) into `archive` with the password.
inline void MakeZip(ZipKind kind, const std::filesystem::path& tree,
                    const std::filesystem::path& archive, const std::string& password)
{
    std::vector<std::string> argv;
    if (kind == ZipKind::InfoZipTraditional)
        argv = {"/bin/sh",
                "-c",
                "cd \"$1\" && exec zip -q -r -X -P \"$2\" \"$3\" .",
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

} // namespace kelra::test
