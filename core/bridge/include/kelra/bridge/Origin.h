#pragma once
// The origin of a web address (scheme, host, port), used to take page commands only from
// the news page itself and not from frames or pages of any other site.

#include <optional>
#include <string>
#include <string_view>

namespace kelra {

struct Origin
{
    std::string scheme; // lower case
    std::string host;   // lower case; an IPv6 literal keeps its brackets
    int port = -1;      // the scheme's default when the address names none

    bool operator==(const Origin&) const = default;
};

// Parses "scheme://[user[:pass]@]host[:port][/path][?query][#fragment]". Only http and https
// (default ports 80 and 443) and other schemes with an explicit port have an origin; opaque
// addresses (about:, data:, file:, javascript:) and malformed ones have none.
std::optional<Origin> ParseOrigin(std::string_view url);

// True when both addresses parse and their origins are equal.
bool SameOrigin(std::string_view a, std::string_view b);

} // namespace kelra
