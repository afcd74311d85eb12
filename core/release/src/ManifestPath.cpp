/*
 * Reduces a download URL to the name under which a manifest lists it. The scheme and authority go
 * first, then query and fragment, and what is left is decoded byte by byte. A refusal is an empty
 * string, which cannot match a parsed entry, since those have no empty paths.
 */
#include "kelra/core/release/Manifest.h"

#include <cctype>

namespace kelra::release {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only text is lowered, so prefix must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

std::string ManifestPathOfUrl(std::string_view url)
{
    std::size_t schemeEnd = 0;
    if (startsWithNoCase(url, "http://"))
        schemeEnd = 7;
    else if (startsWithNoCase(url, "https://"))
        schemeEnd = 8;
    else
        return {};
    url.remove_prefix(schemeEnd);
    const auto slash = url.find('/');
    if (slash == std::string_view::npos)
        return {};
    // A query or fragment inside the authority leaves no path.
    if (url.substr(0, slash).find_first_of("?#") != std::string_view::npos)
        return {};
    std::string_view path = url.substr(slash + 1);
    // Cut before decoding, so an escaped "%3F" stays in the path as a question mark.
    path = path.substr(0, path.find_first_of("?#"));
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%') {
            // Both digits must exist: in "a%4" i is 1 and 3 >= 3 refuses, while "a%41" goes on and
            // gives "aA".
            if (i + 2 >= path.size())
                return {};
            const int hi = hexValue(path[i + 1]), lo = hexValue(path[i + 2]);
            if (hi < 0 || lo < 0)
                return {};
            c = static_cast<char>(hi << 4 | lo);
            i += 2;
        }
        // Checked after decoding, so "%0A" is refused like a raw line break.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return {};
        out.push_back(c);
    }
    return out;
}

} // namespace kelra::release
