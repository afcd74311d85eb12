/*
 * Builds up an answer's head in a state the caller keeps between calls: each line is told apart by
 * its prefix, and the blank line copies the collected status and length into the head.
 */
#include "kelra/net/ResponseHead.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kelra {

namespace {

// The size check comes first because std::equal reads prefix.size() characters of text; the casts
// keep bytes above 127 from reaching tolower as negative values.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view TrimHeaderValue(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() &&
           (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

} // namespace

bool ReadResponseHeadLine(std::string_view line, ResponseHeadState& state)
{
    if (line.starts_with("HTTP/")) {
        // Nothing of an earlier answer, such as an interim 1xx, may carry over into this one.
        state.contentLength = -1;
        state.head = HttpResponseHead{};
        const auto space = line.find(' ');
        // Parsing stops at the first non-digit: "HTTP/1.1 404 Not Found" gives 404; without a
        // number the status stays 0.
        long code = 0;
        if (space != std::string_view::npos)
            std::from_chars(line.data() + space + 1, line.data() + line.size(), code);
        state.status = code;
    } else if (StartsWithNoCase(line, "content-length:")) {
        const auto value = TrimHeaderValue(line.substr(15));
        std::int64_t length = -1;
        // The whole value must parse: "12, 12" or an overflowing number leaves contentLength as it
        // was.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // A negative length is no length: -1 already means "none announced".
        if (ec == std::errc() && end == value.data() + value.size() && length >= 0)
            state.contentLength = length;
    } else if (StartsWithNoCase(line, "etag:")) {
        state.head.etag = TrimHeaderValue(line.substr(5));
    } else if (StartsWithNoCase(line, "last-modified:")) {
        state.head.lastModified = TrimHeaderValue(line.substr(14));
    } else if (StartsWithNoCase(line, "content-range:")) {
        state.head.contentRange = TrimHeaderValue(line.substr(14));
    } else if (line == "\r\n" || line == "\n") {
        state.head.status = state.status;
        state.head.contentLength = state.contentLength;
        return true;
    }
    return false;
}

} // namespace kelra
