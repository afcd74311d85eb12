#pragma once
// The update engine's view of HTTP. The libcurl adapter (net/) implements it; tests may hand
// the engine a fake, but the scenario suites run it against a real server on loopback.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelra {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Any failed request: no connection, a timeout, a status other than 2xx (redirects included),
// a body cut short, or a sink that refused the bytes.
class HttpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Where a download's body goes, chunk by chunk, as it arrives. Throwing from write() aborts
// the transfer (the download then fails with HttpError carrying the sink's message).
class ByteSink
{
public:
    virtual ~ByteSink() = default;
    virtual void write(std::span<const std::byte> bytes) = 0;
};

// The final answer's status and the headers a download may act on (a continued download
// looks at the range the server sends and at the validators it may send the next time).
struct HttpResponseHead
{
    long status = 0;
    std::int64_t contentLength = -1; // -1: none announced
    std::string etag;                // as sent ("W/" of a weak one included); "" when none
    std::string lastModified;
    std::string contentRange;
};

// Transfer events of a download, raised on the thread that called download().
class TransferEvents
{
public:
    virtual ~TransferEvents() = default;
    // The final answer's head, before any of its body and before workBegin; raised for every
    // status, also one that then fails the download. Throwing gives the transfer up (as a
    // failure) before a byte of the body is taken, and no other event follows.
    virtual void responded(const HttpResponseHead& /*head*/) {}
    // expected: the size the server announced, 0 when it announced none.
    virtual void workBegin(std::int64_t expected) = 0;
    virtual void work(std::int64_t received) = 0;
    virtual void workEnd() = 0;
    // True once the transfer's owner no longer wants it: the client then gives it up (as a
    // failure) soon, also while no byte arrives. Asked from time to time on the same thread.
    virtual bool abandoned() const { return false; }
};

class HttpClient
{
public:
    virtual ~HttpClient() = default;

    // A list request: a fresh connection, a plain GET, the whole body as text (decoded from
    // UTF-8 when valid, else from Windows-1252, and returned as UTF-8). Throws HttpError.
    virtual std::string fetchText(const std::string& url, const HttpHeaders& headers) = 0;

    // A file download on the one reused connection: the body streams into sink while events
    // report progress. workBegin/workEnd are raised whenever the transfer began, also when it
    // then fails. Throws HttpError.
    virtual void download(const std::string& url, const HttpHeaders& headers, ByteSink& sink,
                          TransferEvents& events) = 0;

    // The size a download of url would announce, asked without its body (HEAD); -1 when the
    // server announces none or the client cannot ask. Throws HttpError as download() does.
    virtual std::int64_t announcedSize(const std::string& /*url*/, const HttpHeaders& /*headers*/)
    {
        return -1;
    }
};

} // namespace kelra
