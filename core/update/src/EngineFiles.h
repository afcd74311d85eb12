/*
 * Helpers for testing and extending file names and for deleting a file without reporting failure.
 */
#pragma once
// Small file-name and file helpers the engine's steps share.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kelra::update::detail {

inline bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

inline std::filesystem::path withSuffix(const std::filesystem::path& path, std::string_view suffix)
{
    std::filesystem::path out = path;
    // Appends to the name itself, where /= would add a folder level: "a.dat" with ".x" becomes
    // "a.dat.x".
    out += std::string(suffix);
    return out;
}

inline void removeQuietly(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

} // namespace kelra::update::detail
