#pragma once
// ArchiveReader over libarchive: the seekable ZIP reader (stored, deflate; traditional PKWARE
// and WinZip AES encryption) and libarchive's disk writer.
//
// Every entry name is checked before anything is written: names that are absolute, start with
// a drive letter, contain a ".." part (with "/" or "\" as separator) or are empty are skipped,
// as are links and special files. "\" counts as a folder separator, as on the system the
// archives are made for. Names are read as code page 437 unless the entry is flagged UTF-8,
// and written as UTF-8.
//
// Thread-safe: no working-folder change, no process-wide state; any number of readers may
// extract at once into different folders.

#include "kelra/core/ArchiveReader.h"

#include <filesystem>
#include <functional>
#include <string>

namespace kelra {

struct LibarchiveReaderOptions
{
    // Entries are extracted by this many readers at once, each over its own share of the
    // entries (they are independent). 0 picks one per processor core, at most 2 — the disk
    // and the decryption, not the core count, limit it beyond that.
    unsigned workers = 0;
    // True once the owner is going away: the extraction then ends at the next entry or data
    // block with an ArchiveError (what was written stays; an entry in progress is removed).
    // Empty: never.
    std::function<bool()> stopRequested;
};

class LibarchiveReader : public ArchiveReader
{
public:
    explicit LibarchiveReader(LibarchiveReaderOptions options = {});

    void extractAll(const std::filesystem::path& archive, const std::filesystem::path& baseFolder,
                    const std::string& password) override;

    // The relative path an entry name stands for, or an empty path when the entry must not be
    // written (it would leave the base folder, or names nothing).
    static std::filesystem::path SafeRelativePath(const std::string& entryName);

private:
    LibarchiveReaderOptions m_options;
};

} // namespace kelra
