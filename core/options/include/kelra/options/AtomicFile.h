#pragma once
// Whole-file replacement that never leaves a truncated or half-written file behind.

#include <filesystem>
#include <string_view>

namespace kelra::options {

// Writes `content` to a new file in the target's folder, flushes it to the disk and renames it
// over `target`. On any failure the temporary file is removed, `target` keeps its old content
// (or stays absent) and std::system_error is thrown. An existing target's permission bits are
// carried over to the new file.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view content);

} // namespace kelra::options
