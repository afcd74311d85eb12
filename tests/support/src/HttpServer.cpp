#include "kelra/test/HttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelra::test {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b)
{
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
    default:
        return "Status";
    }
}

// Writes everything or returns false (peer gone, or the server shut the socket down).
bool SendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// ---- HttpResponse ----------------------------------------------------------------------------

HttpResponse HttpResponse::text(std::string body, int status)
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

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

HttpResponse HttpResponse::withStatus(int status)
{
    HttpResponse r;
    r.status = status;
    r.body = std::to_string(status) + " " + ReasonPhrase(status);
    return r;
}

HttpResponse& HttpResponse::header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

HttpResponse& HttpResponse::resetAfter(std::int64_t bodyBytes)
{
    fault = Fault::ResetAfter;
    faultAfter = bodyBytes;
    return *this;
}

HttpResponse& HttpResponse::shortBody(std::int64_t bodyBytes)
{
    fault = Fault::ShortBody;
    faultAfter = bodyBytes;
    return *this;
}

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

HttpResponse& HttpResponse::withoutContentLength()
{
    omitContentLength = true;
    return *this;
}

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
    return static_cast<char>((i * 7 + (i >> 8) * 13 + (i >> 16) * 29 + (i >> 24) * 31) & 0xff);
}

std::string GeneratedBody(std::int64_t size)
{
    std::string out(static_cast<std::size_t>(size), '\0');
    for (std::int64_t i = 0; i < size; ++i)
        out[static_cast<std::size_t>(i)] = GeneratedByte(i);
    return out;
}

// ---- HttpServer ------------------------------------------------------------------------------

struct HttpServer::Impl
{
    struct Connection
    {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    int listenFd = -1;
    std::uint16_t port = 0;
    std::thread acceptThread;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    mutable std::condition_variable requestArrived;
    std::map<std::string, Handler> routes;
    std::vector<RecordedRequest> recorded;
    std::uint64_t connectionCount = 0;
    std::list<std::unique_ptr<Connection>> connections;

    void acceptLoop();
    void serve(Connection& conn, std::uint64_t id);
    void closeConnection(Connection& conn, bool reset);
    bool readRequest(int fd, std::string& buffer, RecordedRequest& request);
    bool sendBody(int fd, const HttpResponse& response, std::int64_t limit);
    void drip(int fd, const HttpResponse& response, std::int64_t from, std::int64_t size);
    void waitUntilClosed(int fd);
    void reapFinished();
};

HttpServer::HttpServer() : m_impl(std::make_unique<Impl>())
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("HttpServer: socket failed");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("HttpServer: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_impl->listenFd = fd;
    m_impl->port = ntohs(addr.sin_port);
    m_impl->acceptThread = std::thread([impl = m_impl.get()] { impl->acceptLoop(); });
}

HttpServer::~HttpServer()
{
    m_impl->stopping = true;
    // On Linux, shutting a listening socket down wakes the blocked accept().
    ::shutdown(m_impl->listenFd, SHUT_RDWR);
    m_impl->acceptThread.join();
    ::close(m_impl->listenFd);
    {
        std::lock_guard lock(m_impl->mutex);
        for (auto& conn : m_impl->connections)
            if (conn->fd >= 0)
                ::shutdown(conn->fd, SHUT_RDWR); // wakes stalled and blocked connections
    }
    for (auto& conn : m_impl->connections)
        conn->thread.join();
}

std::uint16_t HttpServer::port() const
{
    return m_impl->port;
}

std::string HttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

std::string HttpServer::url(std::string_view target) const
{
    return baseUrl() + std::string(target);
}

void HttpServer::route(const std::string& path, HttpResponse response)
{
    route(path, [response = std::move(response)](const RecordedRequest&) { return response; });
}

void HttpServer::route(const std::string& path, Handler handler)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes[path] = std::move(handler);
}

void HttpServer::removeRoute(const std::string& path)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->routes.erase(path);
}

std::vector<RecordedRequest> HttpServer::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded;
}

std::vector<RecordedRequest> HttpServer::requestsFor(std::string_view path) const
{
    std::lock_guard lock(m_impl->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : m_impl->recorded)
        if (r.path == path)
            out.push_back(r);
    return out;
}

void HttpServer::clearRequests()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->recorded.clear();
}

std::uint64_t HttpServer::connectionsAccepted() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connectionCount;
}

bool HttpServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->requestArrived.wait_for(lock, timeout,
                                           [&] { return m_impl->recorded.size() >= n; });
}

void HttpServer::Impl::reapFinished()
{
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->finished) {
            (*it)->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void HttpServer::Impl::acceptLoop()
{
    while (!stopping) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // shut down
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(fd);
            return;
        }
        reapFinished();
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        const std::uint64_t id = ++connectionCount;
        Connection* raw = conn.get();
        connections.push_back(std::move(conn));
        raw->thread = std::thread([this, raw, id] { serve(*raw, id); });
    }
}

void HttpServer::Impl::closeConnection(Connection& conn, bool reset)
{
    std::lock_guard lock(mutex);
    if (conn.fd >= 0) {
        if (reset) {
            const linger hard{1, 0};
            ::setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(conn.fd);
        conn.fd = -1;
    }
    conn.finished = true;
}

bool HttpServer::Impl::readRequest(int fd, std::string& buffer, RecordedRequest& request)
{
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > 1 << 20)
            return false;
        char chunk[8192];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);

    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return false;
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = requestLine.substr(sp2 + 1);
    request.path = request.target.substr(0, request.target.find('?'));

    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        request.headers.emplace_back(line.substr(0, colon), TrimSpaces(line.substr(colon + 1)));
    }

    // A request body (not expected from the clients under test) is read and dropped.
    if (auto length = request.header("Content-Length")) {
        std::size_t remaining = std::stoul(*length);
        while (buffer.size() < remaining) {
            char chunk[8192];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        buffer.erase(0, remaining);
    }
    return true;
}

bool HttpServer::Impl::sendBody(int fd, const HttpResponse& response, std::int64_t limit)
{
    if (response.generatedSize >= 0) {
        std::vector<char> chunk(64 * 1024);
        for (std::int64_t offset = 0; offset < limit;) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(limit - offset, static_cast<std::int64_t>(chunk.size())));
            for (std::size_t i = 0; i < n; ++i)
                chunk[i] = GeneratedByte(offset + static_cast<std::int64_t>(i));
            if (!SendAll(fd, chunk.data(), n))
                return false;
            offset += static_cast<std::int64_t>(n);
        }
        return true;
    }
    if (!response.file.empty()) {
        std::ifstream in(response.file, std::ios::binary);
        std::vector<char> chunk(256 * 1024);
        for (std::int64_t offset = 0; offset < limit && in;) {
            const auto want =
                std::min<std::int64_t>(limit - offset, static_cast<std::int64_t>(chunk.size()));
            in.read(chunk.data(), want);
            const auto got = in.gcount();
            if (got <= 0 || !SendAll(fd, chunk.data(), static_cast<std::size_t>(got)))
                return false;
            offset += got;
        }
        return true;
    }
    return SendAll(fd, response.body.data(), static_cast<std::size_t>(limit));
}

void HttpServer::Impl::drip(int fd, const HttpResponse& response, std::int64_t from,
                            std::int64_t size)
{
    std::ifstream file;
    if (!response.file.empty())
        file.open(response.file, std::ios::binary);
    for (std::int64_t offset = from; offset < size && !stopping; ++offset) {
        // The wait ends early when the client closes or the server shuts the socket down.
        pollfd peer{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&peer, 1, static_cast<int>(response.dripInterval.count())) != 0)
            return;
        char byte = 0;
        if (response.generatedSize >= 0) {
            byte = GeneratedByte(offset);
        } else if (file.is_open()) {
            file.seekg(offset);
            file.get(byte);
        } else {
            byte = response.body[static_cast<std::size_t>(offset)];
        }
        if (!SendAll(fd, &byte, 1))
            return;
    }
}

void HttpServer::Impl::waitUntilClosed(int fd)
{
    char sink[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

void HttpServer::Impl::serve(Connection& conn, std::uint64_t id)
{
    const int fd = conn.fd;
    std::string buffer;
    while (!stopping) {
        RecordedRequest request;
        if (!readRequest(fd, buffer, request))
            break;
        request.connection = id;
        Handler handler;
        {
            std::lock_guard lock(mutex);
            recorded.push_back(request);
            if (auto it = routes.find(request.path); it != routes.end())
                handler = it->second;
        }
        requestArrived.notify_all();

        // A handler that throws, or a file route whose file is gone, answers 500 instead of
        // ending the test program.
        HttpResponse response;
        std::int64_t size = 0;
        try {
            response = handler ? handler(request) : HttpResponse::withStatus(404);
            size = response.bodySize();
        } catch (const std::exception& e) {
            response = HttpResponse::text(std::string("handler failed: ") + e.what(), 500);
            size = response.bodySize();
        }
        if (response.fault == HttpResponse::Fault::NoResponse) {
            waitUntilClosed(fd);
            break;
        }

        const auto connectionHeader = request.header("Connection");
        const bool clientKeepsAlive =
            request.version == "HTTP/1.1"
                ? !(connectionHeader && EqualsNoCase(*connectionHeader, "close"))
                : (connectionHeader && EqualsNoCase(*connectionHeader, "keep-alive"));
        const bool keepAlive = clientKeepsAlive && !response.omitContentLength &&
                               response.fault == HttpResponse::Fault::None;

        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           ReasonPhrase(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (!response.omitContentLength)
            head += "Content-Length: " + std::to_string(size) + "\r\n";
        head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        if (!SendAll(fd, head.data(), head.size()))
            break;

        std::int64_t limit = request.method == "HEAD" ? 0 : size;
        if (response.fault != HttpResponse::Fault::None)
            limit = std::min(limit, response.faultAfter);
        const bool sent = sendBody(fd, response, limit);

        if (response.fault == HttpResponse::Fault::ResetAfter) {
            closeConnection(conn, true);
            return;
        }
        if (response.fault == HttpResponse::Fault::Drip && sent)
            drip(fd, response, limit, request.method == "HEAD" ? 0 : size);
        if (response.fault == HttpResponse::Fault::StallAfter && sent) {
            waitUntilClosed(fd);
            break;
        }
        if (!sent || !keepAlive) {
            ::shutdown(fd, SHUT_WR);
            break;
        }
    }
    closeConnection(conn, false);
}

std::string UrlDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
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
