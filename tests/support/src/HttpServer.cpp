#include "HttpText.h"
#include "kelra/test/HttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelra::test {

namespace {

// Writes everything or returns false (peer gone, or the server shut the socket down). With
// MSG_MORE the bytes wait for the next write, so a head and a short body leave as one segment.
bool SendAll(int fd, const char* data, std::size_t size, int flags = 0)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | flags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct FileDescriptor
{
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The file a path names below root, or none: a segment that is empty, "." or ".." (or a
// request target that is not a path) never reaches outside the folder.
std::optional<std::filesystem::path> FileBelow(const std::filesystem::path& root,
                                               std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    std::filesystem::path file = root;
    for (std::size_t start = 1; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('\0') != std::string_view::npos)
            return std::nullopt;
        file /= std::string(segment);
        start = end + 1;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    return file;
}

} // namespace

using detail::EqualsNoCase;
using detail::ReasonPhrase;
using detail::TrimSpaces;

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
    std::condition_variable stopped; // wakes answers held back by a first-byte delay
    std::map<std::string, Handler> routes;
    std::filesystem::path folder;
    std::chrono::milliseconds firstByteDelay{0};
    bool recording = true;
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
    bool holdFor(std::chrono::milliseconds delay);
    HttpResponse answer(const RecordedRequest& request, std::int64_t& size);
    void reapFinished();
};

HttpServer::HttpServer(std::uint16_t port) : m_impl(std::make_unique<Impl>())
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("HttpServer: socket failed");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 256) != 0) {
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
    m_impl->stopped.notify_all();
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

void HttpServer::serveFolder(std::filesystem::path root)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->folder = std::move(root);
}

void HttpServer::setFirstByteDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->firstByteDelay = delay;
}

void HttpServer::recordRequests(bool on)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->recording = on;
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
        // Straight from the page cache to the socket: the benchmarks serve many files through
        // this server, and it must not be what bounds them.
        const FileDescriptor in{::open(response.file.c_str(), O_RDONLY | O_CLOEXEC)};
        if (in.fd < 0)
            return false;
        off_t offset = 0;
        while (offset < limit) {
            const ssize_t n =
                ::sendfile(fd, in.fd, &offset, static_cast<std::size_t>(limit - offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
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

bool HttpServer::Impl::holdFor(std::chrono::milliseconds delay)
{
    std::unique_lock lock(mutex);
    return !stopped.wait_for(lock, delay, [&] { return stopping.load(); });
}

HttpResponse HttpServer::Impl::answer(const RecordedRequest& request, std::int64_t& size)
{
    Handler handler;
    std::filesystem::path root;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex);
        if (recording)
            recorded.push_back(request);
        if (auto it = routes.find(request.path); it != routes.end())
            handler = it->second;
        root = folder;
        delay = firstByteDelay;
    }
    requestArrived.notify_all();

    // A handler that throws, or a file route whose file is gone, answers 500 instead of
    // ending the test program.
    HttpResponse response;
    try {
        if (handler) {
            response = handler(request);
        } else {
            const auto file = root.empty() ? std::nullopt : FileBelow(root, request.path);
            response = file ? HttpResponse::fromFile(*file) : HttpResponse::withStatus(404);
        }
        size = response.bodySize();
    } catch (const std::exception& e) {
        response = HttpResponse::text(std::string("handler failed: ") + e.what(), 500);
        size = response.bodySize();
    }
    if (!response.firstByteDelay)
        response.firstByteDelay = delay;
    return response;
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
        std::int64_t size = 0;
        const HttpResponse response = answer(request, size);
        // Held before anything is sent, as a server far away is; the server's end cuts it short.
        if (response.firstByteDelay->count() > 0 && !holdFor(*response.firstByteDelay))
            break;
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
        std::int64_t limit = request.method == "HEAD" ? 0 : size;
        if (response.fault != HttpResponse::Fault::None)
            limit = std::min(limit, response.faultAfter);
        if (!SendAll(fd, head.data(), head.size(), limit > 0 ? MSG_MORE : 0))
            break;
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
} // namespace kelra::test
