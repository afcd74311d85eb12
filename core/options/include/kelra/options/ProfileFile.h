#pragma once
// INI ("profile") files as the launcher settings file uses them. Sections and keys are matched
// without regard to ASCII case; blanks and tabs around section names, keys and values are not
// part of them. A write edits only the one line it concerns: an existing key's line becomes
// "KEY=value" in place (keeping its line break), a new key goes after the last non-blank line
// of its section, and a missing section is added at the end of the file. Every other byte of
// the file stays as it was. Only the first section of a given name is looked at.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelra::options {

// The value of `key` in `section` of the profile text, or nullopt when the section or the key
// is absent. One pair of matching quotes (" or ') around the value is dropped.
std::optional<std::string> profileGetString(std::string_view text, std::string_view section,
                                            std::string_view key);

// The profile text with `key` in `section` set to `value`. Throws std::invalid_argument when
// the section, key or value could not be stored on one line (empty key, '=' in the key, ']' in
// the section, a line break anywhere).
std::string profileSetString(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value);

// Reads the key from the file; `fallback` when the file cannot be read or lacks the key.
std::string readProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view fallback);

// Sets each key, in order, and replaces the file in one step (a missing file is created).
// Throws std::system_error when the file cannot be read or written; it is then unchanged.
void writeProfileStrings(const std::filesystem::path& file, std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& keyValues);

} // namespace kelra::options
