#pragma once
// Windows refuses to rename over or delete a read-only file, where the installation's files are
// replaced and removed whatever their attributes (as on POSIX, where only the folder counts).

#include <filesystem>
#include <functional>

namespace kelra::detail {

// Runs `step` (a rename over `target` or its removal) with the target's read-only attribute
// dropped just before: the old file stays in place until the step swaps it out. When the step
// fails the attribute is put back and the step's error is left in GetLastError. False when the
// step fails or the attribute cannot be dropped.
bool EvenIfReadOnly(const std::filesystem::path& target, const std::function<bool()>& step);

} // namespace kelra::detail
