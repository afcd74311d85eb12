/*
 * Reduces a web address to scheme, host and port and compares two addresses by these three. Scheme
 * and host are lowered and a missing port is filled in from the scheme, so different spellings of
 * one origin compare equal. Text that cannot be parsed has no origin and therefore matches
 * nothing, not even itself.
 */
#include "kelra/bridge/Origin.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kelra {

namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool ValidScheme(std::string_view scheme)
{
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])))
        return false;
    return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

int DefaultPort(std::string_view scheme)
{
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    // Makes ParseOrigin refuse an address of another scheme unless it names its port: "ftp"
    // without a port gives nothing, with ":21" it gives port 21.
    return -1;
}

} // namespace

std::optional<Origin> ParseOrigin(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    Origin origin;
    if (!ValidScheme(url.substr(0, colon)))
        return std::nullopt;
    origin.scheme = Lower(url.substr(0, colon));
    auto rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return std::nullopt;
    rest.remove_prefix(2);

    // The authority ends at the first of "/", "?", "#" (a backslash too, as browsers read
    // special schemes).
    const auto end = rest.find_first_of("/?#\\");
    auto authority = rest.substr(0, end);
    // The last "@" ends the user information, so "a@b@host" yields "host" and nothing before it
    // can pass for the host.
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host;
    std::string_view portText;
    // A bracketed host contains colons of its own, so the port is looked for only after the
    // bracket: "[x:y]:8080" gives host "[x:y]" and port 8080.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        const auto portColon = authority.find(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string_view::npos)
            portText = authority.substr(portColon + 1);
    }
    if (host.empty())
        return std::nullopt;
    origin.host = Lower(host);

    // A bare colon, as in "host:", counts as no port.
    if (portText.empty()) {
        origin.port = DefaultPort(origin.scheme);
    } else {
        int port = 0;
        const auto* first = portText.data();
        const auto* last = first + portText.size();
        const auto [ptr, ec] = std::from_chars(first, last, port);
        // The whole text must be a number: "80a" stops before the end, a value too large for an
        // int sets ec, and the sign test is needed because from_chars accepts a minus.
        if (ec != std::errc() || ptr != last || port < 0 || port > 65535)
            return std::nullopt;
        origin.port = port;
    }
    if (origin.port < 0)
        return std::nullopt;
    return origin;
}

bool SameOrigin(std::string_view a, std::string_view b)
{
    const auto first = ParseOrigin(a);
    const auto second = ParseOrigin(b);
    return first && second && *first == *second;
}

} // namespace kelra
