/*
 * Builds responses and looks up what requests contained, without touching a socket. A response
 * starts from a factory that picks its body source, and the chained setters then add headers, a
 * delay or one fault. These are only stored here and take effect when the server sends the
 * response. GeneratedByte defines large bodies by formula, so the sender and a test can compute
 * the same bytes independently.
 */
#include "HttpText.h"
#include "kelra/test/HttpServer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

// The test server's messages: what a route answers, what a client asked, generated bodies.

namespace kelra::test {

namespace detail {

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal assumes the second range is as
    // long as the first. The casts are needed because tolower is undefined for negative char
    // values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string TrimSpaces(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    // For " close " first is 1 and last is 5, so five characters are kept.
    return std::string(s.substr(first, last - first + 1));
}

const char* ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // Codes not listed still need some text in the status line, for example "HTTP/1.1 418 Status".
    default:
        return "Status";
    }
}

// Writes everything or returns false (peer gone, or the server shut the socket down).

} // namespace detail

using detail::EqualsNoCase;
using detail::ReasonPhrase;

// ---- HttpResponse ----------------------------------------------------------------------------

HttpResponse HttpResponse::text(std::string body, int status)
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// A generatedSize of zero or more is what marks a body as generated, so size 0 gives an empty
// generated body.
HttpResponse HttpResponse::generated(std::int64_t size)
{
    HttpResponse r;
    r.generatedSize = size;
    return r;
}

HttpResponse HttpResponse::fromFile(std::filesystem::path path)
{
    HttpResponse r;
    r.file = std::move(path);
    return r;
}

HttpResponse HttpResponse::redirect(std::string location, int status)
{
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    r.body = "moved";
    return r;
}

// The body repeats the status as text, for example "404 Not Found".
HttpResponse HttpResponse::withStatus(int status)
{
    HttpResponse r;
    r.status = status;
    r.body = std::to_string(status) + " " + ReasonPhrase(status);
    return r;
}

// Appends without replacing, so calling it twice with one name sends the header twice.
HttpResponse& HttpResponse::header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// A response holds one fault and one faultAfter, so the last fault setter called wins. This one
// sends bodyBytes of the body and then resets the connection.
HttpResponse& HttpResponse::resetAfter(std::int64_t bodyBytes)
{
    fault = Fault::ResetAfter;
    faultAfter = bodyBytes;
    return *this;
}

// The full size is still announced: a body of 100 bytes with shortBody(40) promises 100, delivers
// 40 and closes.
HttpResponse& HttpResponse::shortBody(std::int64_t bodyBytes)
{
    fault = Fault::ShortBody;
    faultAfter = bodyBytes;
    return *this;
}

// Unlike shortBody, the connection stays open after the last byte, so the client sees silence and
// no end.
HttpResponse& HttpResponse::stallAfter(std::int64_t bodyBytes)
{
    fault = Fault::StallAfter;
    faultAfter = bodyBytes;
    return *this;
}

HttpResponse& HttpResponse::noResponse()
{
    fault = Fault::NoResponse;
    return *this;
}

HttpResponse& HttpResponse::dripAfter(std::int64_t bodyBytes, std::chrono::milliseconds interval)
{
    fault = Fault::Drip;
    faultAfter = bodyBytes;
    dripInterval = interval;
    return *this;
}

// The client can then tell the end of the body only by the close, so the server does not keep such
// a connection alive.
HttpResponse& HttpResponse::withoutContentLength()
{
    omitContentLength = true;
    return *this;
}

// Takes precedence over the server-wide delay, even when it is zero.
HttpResponse& HttpResponse::delayFirstByte(std::chrono::milliseconds delay)
{
    firstByteDelay = delay;
    return *this;
}

// The size of the whole body, whatever a fault later cuts off. For a missing file file_size
// throws, which the server answers with status 500.
std::int64_t HttpResponse::bodySize() const
{
    if (generatedSize >= 0)
        return generatedSize;
    if (!file.empty())
        return static_cast<std::int64_t>(std::filesystem::file_size(file));
    return static_cast<std::int64_t>(body.size());
}

// ---- RecordedRequest -------------------------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    // With repeated headers the first one wins; headerCount shows whether there were more.
    for (const auto& [key, value] : headers)
        if (EqualsNoCase(key, name))
            return value;
    return std::nullopt;
}

std::size_t RecordedRequest::headerCount(std::string_view name) const
{
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(),
                      [&](const auto& h) { return EqualsNoCase(h.first, name); }));
}

char GeneratedByte(std::int64_t index)
{
    const auto i = static_cast<std::uint64_t>(index);
    // The shifted terms make blocks of 256 bytes differ, so data from a wrong offset is noticed:
    // index 0 gives 0, while index 256 gives 1792 + 13 = 1805, which is 13 after the mask.
    return static_cast<char>((i * 7 + (i >> 8) * 13 + (i >> 16) * 29 + (i >> 24) * 31) & 0xff);
}

std::string GeneratedBody(std::int64_t size)
{
    std::string out(static_cast<std::size_t>(size), '\0');
    for (std::int64_t i = 0; i < size; ++i)
        out[static_cast<std::size_t>(i)] = GeneratedByte(i);
    return out;
}

std::string UrlDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            // Skips the two digits; the loop itself steps over the '%'. In "a%2Fb" the escape at 1
            // becomes '/' and reading goes on at 4. An escape cut off by the end of the text is
            // copied as it stands.
            i += 2;
        } else if (text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace kelra::test
