#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests, running in the test's own process. It serves a
// table of routes, keeps connections alive, records every request it reads, and can misbehave
// on purpose (reset, short body, stall, drip, no answer) so clients can be tested against
// faults that a well-behaved server never shows. It can also hold every answer for a while
// before its first byte, as a server far away does, and serve a folder's files: the benchmarks
// run it on its own for that (tests/support/tools/fault_server.cpp).
//
// Thread-safe: routes may be changed and requests read while clients talk to it. The destructor
// closes every connection (also stalled ones) and joins every thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelra::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a route answers. Build one with the factories and the with...() modifiers:
//   HttpResponse::generated(1 << 20).resetAfter(4096)
struct HttpResponse
{
    enum class Fault {
        None,
        // Send faultAfter body bytes, then close with a TCP reset.
        ResetAfter,
        // Announce the full Content-Length, send faultAfter body bytes, then close normally.
        ShortBody,
        // Send faultAfter body bytes, then send nothing more and keep the connection open
        // until the client gives up (or the server is destroyed).
        StallAfter,
        // Read the request and never answer: not even a status line.
        NoResponse,
        // Send faultAfter body bytes, then the rest one byte every dripInterval, until the
        // body is done or the client gives up (or the server is destroyed).
        Drip,
    };

    int status = 200;
    HeaderList headers; // sent after the status line; Content-Length is added unless omitted
    std::string body;
    std::int64_t generatedSize = -1; // >= 0: the body is GeneratedBody(generatedSize)
    std::filesystem::path file;      // non-empty: the body is this file's content
    bool omitContentLength = false;  // the body then ends when the server closes
    Fault fault = Fault::None;
    std::int64_t faultAfter = 0;
    std::chrono::milliseconds dripInterval{1000};
    // How long the answer is held before its status line; unset: the server's default.
    std::optional<std::chrono::milliseconds> firstByteDelay;

    static HttpResponse text(std::string body, int status = 200);
    static HttpResponse generated(std::int64_t size);
    static HttpResponse fromFile(std::filesystem::path path);
    static HttpResponse redirect(std::string location, int status = 302);
    static HttpResponse withStatus(int status);

    HttpResponse& header(std::string name, std::string value);
    HttpResponse& resetAfter(std::int64_t bodyBytes);
    HttpResponse& shortBody(std::int64_t bodyBytes);
    HttpResponse& stallAfter(std::int64_t bodyBytes);
    HttpResponse& noResponse();
    HttpResponse& dripAfter(std::int64_t bodyBytes,
                            std::chrono::milliseconds interval = std::chrono::seconds(1));
    HttpResponse& withoutContentLength();
    HttpResponse& delayFirstByte(std::chrono::milliseconds delay);

    std::int64_t bodySize() const;
};

struct RecordedRequest
{
    std::string method;
    std::string target; // as sent, query included
    std::string path;   // target without the query
    std::string version;
    HeaderList headers;           // in the order received, names as sent
    std::uint64_t connection = 0; // 1 for the first connection accepted, 2 for the next, ...

    // The value of the first header of that name (compared without case), if any.
    std::optional<std::string> header(std::string_view name) const;
    // How many headers of that name were sent.
    std::size_t headerCount(std::string_view name) const;
};

// Byte i of a generated body. Not a short period, so a lost or repeated chunk shows.
char GeneratedByte(std::int64_t index);
std::string GeneratedBody(std::int64_t size);

class HttpServer
{
public:
    using Handler = std::function<HttpResponse(const RecordedRequest&)>;

    // Listens on 127.0.0.1, on a free port unless one is given.
    explicit HttpServer(std::uint16_t port = 0);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    std::string baseUrl() const;                    // "http://127.0.0.1:<port>"
    std::string url(std::string_view target) const; // baseUrl() + target

    // Routes are keyed by the path without the query. An unknown path answers 404.
    void route(const std::string& path, HttpResponse response);
    void route(const std::string& path, Handler handler);
    void removeRoute(const std::string& path);
    // A path no route takes answers the file of that path below `root`, 404 when there is none
    // (or the path would leave the folder).
    void serveFolder(std::filesystem::path root);
    // Every answer without a delay of its own is held this long before its status line.
    void setFirstByteDelay(std::chrono::milliseconds delay);
    // Off: requests are not kept (requests() and waitForRequests() then see none), so a server
    // that runs for long holds no memory in proportion to what it served.
    void recordRequests(bool on);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsFor(std::string_view path) const;
    void clearRequests();
    std::uint64_t connectionsAccepted() const;

    // Waits until at least n requests were recorded; false when the timeout passed first.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Decodes a query value as a page's encodeURIComponent/form encoding wrote it ("%41", "+").
std::string UrlDecode(const std::string& text);

} // namespace kelra::test
