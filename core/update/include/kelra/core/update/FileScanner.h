#pragma once
// The integrity scan's file checks. Files are read on several threads at once (the disk and
// both cores stay busy), while the results are handed back strictly in catalogue order, so
// the queue, the bars and the log lines come out as a one-by-one scan would write them.

#include "kelra/core/release/Manifest.h"
#include "kelra/core/update/VerifiedFiles.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelra::update {

enum class FileCheck {
    Matches,    // a file is there and its CRC text (its size and SHA-256) equals the expected
    Differs,    // a file is there and differs, or something that is not a
                // regular file stands there (a FIFO, a device, a socket: never opened)
    Missing,    // no file there (nothing, or a folder); not read
    Unreadable, // it could not be checked
};

struct FileCheckItem
{
    std::optional<std::filesystem::path> path; // nullopt: no acceptable path, counts as missing
    std::string expectedCrc;
    // A signed release's entry for the installed file: then it is compared by size and
    // SHA-256, and the CRC text is not used.
    const release::ManifestEntry* installed = nullptr;
    // With an entry: files verified by an earlier scan and unchanged since are not read again,
    // and those found equal now are recorded under their catalogue path.
    VerifiedFiles* verified = nullptr;
    std::string localPath;
};

// One check, on the calling thread.
FileCheck CheckFile(const FileCheckItem& item);

// Checks every item on `threads` workers and calls consume(index, result) on the calling
// thread for index 0, 1, 2, ... in order, as soon as each result and all before it are in.
// When consume throws, the workers are stopped and the exception goes on to the caller.
void CheckFilesInOrder(const std::vector<FileCheckItem>& items, unsigned threads,
                       const std::function<void(std::size_t, FileCheck)>& consume);

// Workers for the scan: both cores, a few more threads to keep a disk busy.
unsigned DefaultScanThreads();

} // namespace kelra::update
