#pragma once
// Replacing a file in one step. The files the installation cannot start without (the launcher,
// the updater, the configuration files) must survive a power cut at any moment: their new bytes
// are written beside them, flushed to the disk, renamed over the old file, and the folder is
// flushed so that the rename itself is on the disk. Before the rename the old file is intact;
// after it the new one is complete.

#include <filesystem>
#include <string_view>

namespace kelra {

// How far a replacement goes before the call returns.
enum class Durability {
    // The staged bytes, then the rename, are on the disk: a power cut afterwards keeps the new
    // file, a power cut before it keeps the old one. For files the installation needs to start.
    Flushed,
    // The rename is visible at once and reaches the disk whenever the system writes back. For
    // files that a later check finds and repairs (the game's files).
    Cached,
};

// Makes `staged`, a complete and closed file in the target's folder, the file named `target`
// by one rename over it. With Durability::Flushed its bytes are flushed before the rename and
// the folder after it. A read-only target is replaced as well (on Windows its attribute is
// dropped just before the rename). Throws std::system_error when the flush or the rename fails;
// `staged` and `target` are then as they were.
void ReplaceFile(const std::filesystem::path& staged, const std::filesystem::path& target,
                 Durability durability);

// Renames `from` over `to` (a read-only target too) with nothing flushed: ReplaceFile with
// Durability::Cached, under a name that <windows.h> does not take over. Throws
// std::system_error when the rename fails.
void MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames a file within its folder and flushes the folder, so the new name survives a power
// cut. Throws std::system_error when the rename fails.
void MoveFileDurably(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file, read-only or not, and flushes its folder. False when there was no such file;
// throws std::system_error when it exists and cannot be removed.
bool RemoveFileDurably(const std::filesystem::path& path);

// Writes `content` to a new file in the target's folder and makes it the target through
// ReplaceFile with Durability::Flushed. On any failure the new file is removed, `target` keeps
// its old content (or stays absent) and std::system_error is thrown. An existing target's
// permission bits are carried over to the new file; a symbolic link keeps pointing where it did
// and the file it names is replaced.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view content);

} // namespace kelra
