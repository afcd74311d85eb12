#include "kelra/core/update/InstallPaths.h"

#include "kelra/common/Text.h"

#include <string>

namespace kelra::update {

namespace fs = std::filesystem;

std::optional<fs::path> ResolveInside(const fs::path& folder, std::string_view name)
{
    std::string text(name);
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }
    // A drive letter ("C:") or a stream name makes the name mean something else on some
    // systems, so no part may hold a colon.
    if (!text.empty() && text.front() == '/')
        return std::nullopt;
    if (text.find(':') != std::string::npos)
        return std::nullopt;
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path result = folder;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto slash = text.find('/', start);
        const auto end = slash == std::string::npos ? text.size() : slash;
        const std::string part = text.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            result /= PathFromUtf8(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return result;
}

std::optional<fs::path> ResolveFileInside(const fs::path& folder, std::string_view name)
{
    auto resolved = ResolveInside(folder, name);
    if (!resolved || *resolved == folder)
        return std::nullopt;
    return resolved;
}

} // namespace kelra::update
