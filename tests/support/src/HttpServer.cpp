/*
 * Runs an HTTP server on the loopback interface inside the test program, with one thread accepting
 * and one thread per connection. The accept thread starts serve for each client, and serve loops
 * over reading a request, letting answer choose a response, and sending it with its fault applied.
 * Tests change routes and read recorded requests from their own threads, so that shared state is
 * guarded by one mutex. The destructor sets stopping, wakes whatever blocks and joins the threads
 * before the state goes away.
 */
#include "kelra/test/HttpServer.h"

#include "HttpText.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelra::test {

namespace {

// The file a path names below root, or none: a segment that is empty, "." or ".." (or a
// request target that is not a path) never reaches outside the folder.
std::optional<std::filesystem::path> FileBelow(const std::filesystem::path& root,
                                               std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    std::filesystem::path file = root;
    // Runs once more when start equals the size, so a trailing slash yields an empty segment and
    // is refused. "/a/b.txt" gives "a" and then "b.txt", and ends with start at 9, past the size
    // of 8. The path "/" names no file.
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
    // The error code overload does not throw, so a missing file and a folder both simply give
    // none.
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    return file;
}

} // namespace

using detail::Drip;
using detail::EqualsNoCase;
using detail::ReadRequest;
using detail::ReasonPhrase;
using detail::SendAll;
using detail::SendBody;
using detail::TrimSpaces;
using detail::WaitUntilClosed;

// ---- HttpServer ------------------------------------------------------------------------------

struct HttpServer::Impl
{
    struct Connection
    {
        // Set to -1 under the mutex when closed, so that the destructor does not shut down a
        // descriptor number that has since been reused.
        int fd = -1;
        std::thread thread;
        // Set as the last step of serve; from then on the accept thread may join the thread and
        // drop the entry.
        std::atomic<bool> finished{false};
    };

    int listenFd = -1;
    std::uint16_t port = 0;
    std::thread acceptThread;
    std::atomic<bool> stopping{false};

    // Mutable, like requestArrived, because const queries lock and wait too.
    mutable std::mutex mutex;
    mutable std::condition_variable requestArrived;
    std::condition_variable stopped; // wakes answers held back by a first-byte delay
    std::map<std::string, Handler> routes;
    std::filesystem::path folder;
    std::chrono::milliseconds firstByteDelay{0};
    bool recording = true;
    std::vector<RecordedRequest> recorded;
    std::uint64_t connectionCount = 0;
    // Held by pointer, so a Connection keeps its address while the list changes around it.
    std::list<std::unique_ptr<Connection>> connections;

    void acceptLoop();
    void serve(Connection& conn, std::uint64_t id);
    void closeConnection(Connection& conn, bool reset);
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
    // With port 0 the system picks a free one, and only getsockname tells which.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_impl->listenFd = fd;
    m_impl->port = ntohs(addr.sin_port);
    // Started last, since the loop reads listenFd as soon as it runs.
    m_impl->acceptThread = std::thread([impl = m_impl.get()] { impl->acceptLoop(); });
}

HttpServer::~HttpServer()
{
    m_impl->stopping = true;
    // On Linux, shutting a listening socket down wakes the blocked accept().
    ::shutdown(m_impl->listenFd, SHUT_RDWR);
    // After this join no connection can be added, so the list below holds all that remain.
    m_impl->acceptThread.join();
    ::close(m_impl->listenFd);
    {
        std::lock_guard lock(m_impl->mutex);
        for (auto& conn : m_impl->connections)
            if (conn->fd >= 0)
                ::shutdown(conn->fd, SHUT_RDWR); // wakes stalled and blocked connections
    }
    // The flag was set before the mutex was taken above. A held answer therefore either saw it
    // before sleeping or was already waiting and gets this wake-up.
    m_impl->stopped.notify_all();
    // Joined without the mutex, because each thread needs it in closeConnection before it can end.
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
    // The handler returns a fresh copy for each request, so one response can serve a route many
    // times.
    route(path, [response = std::move(response)](const RecordedRequest&) { return response; });
}

// The path is matched exactly and without a query string. A second call for the same path replaces
// the first.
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

// Used only for paths that have no route.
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

// Returns a copy, because connection threads may add requests at the same moment.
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

// Returns false if fewer than n requests are on record when the time is up. The count is of
// recorded requests, so clearRequests starts it again and requests that arrive while recording is
// off do not raise it.
bool HttpServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->requestArrived.wait_for(lock, timeout,
                                           [&] { return m_impl->recorded.size() >= n; });
}

// The caller must hold the mutex. The joins are short even so: finished is set under that same
// mutex, so such a thread has already let go of it or is about to return.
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
            // A client that gave up before it was accepted must not end the loop.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // shut down
        }
        // Single bytes from Drip should leave at once and not be gathered into larger packets.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex);
        // A client may be accepted just as the server stops; it gets no thread.
        if (stopping) {
            ::close(fd);
            return;
        }
        reapFinished();
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        // Ids start at 1. Each recorded request carries the id of its connection, so a test can
        // see whether a client reused one.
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
            // Lingering for zero seconds makes close send a reset and drop unsent data, where a
            // normal close would end the stream in order.
            const linger hard{1, 0};
            ::setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(conn.fd);
        conn.fd = -1;
    }
    conn.finished = true;
}

// Returns true when the whole delay has passed and false when the server is stopping. The mutex is
// released during the wait, so other connections carry on.
bool HttpServer::Impl::holdFor(std::chrono::milliseconds delay)
{
    std::unique_lock lock(mutex);
    return !stopped.wait_for(lock, delay, [&] { return stopping.load(); });
}

// Records the request, then picks the route's handler, else a file below the folder, else 404. It
// also sets size, which serve uses for Content-Length and for the body.
HttpResponse HttpServer::Impl::answer(const RecordedRequest& request, std::int64_t& size)
{
    Handler handler;
    std::filesystem::path root;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex);
        if (recording)
            recorded.push_back(request);
        // The handler is copied so that it can run without the mutex. It may then call the
        // server's own methods, such as route or requests, without a deadlock, and removing the
        // route meanwhile does no harm.
        if (auto it = routes.find(request.path); it != routes.end())
            handler = it->second;
        root = folder;
        delay = firstByteDelay;
    }
    // This comes before the handler runs, so waitForRequests can return while the answer is still
    // to be sent.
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
    // From here on the delay is set, which serve relies on when it reads it without a check.
    if (!response.firstByteDelay)
        response.firstByteDelay = delay;
    return response;
}

void HttpServer::Impl::serve(Connection& conn, std::uint64_t id)
{
    // sendfile has no MSG_NOSIGNAL: a client that leaves in the middle of a file body must end
    // this connection (EPIPE), not the program the server runs in. Blocked for this thread only,
    // which ends with the connection.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
    const int fd = conn.fd;
    // Lives as long as the connection, to carry bytes of a following request from one ReadRequest
    // to the next.
    std::string buffer;
    while (!stopping) {
        RecordedRequest request;
        if (!ReadRequest(fd, buffer, request))
            break;
        request.connection = id;
        std::int64_t size = 0;
        const HttpResponse response = answer(request, size);
        // Held before anything is sent, as a server far away is; the server's end cuts it short.
        if (response.firstByteDelay->count() > 0 && !holdFor(*response.firstByteDelay))
            break;
        if (response.fault == HttpResponse::Fault::NoResponse) {
            WaitUntilClosed(fd);
            break;
        }

        const auto connectionHeader = request.header("Connection");
        // HTTP/1.1 keeps a connection unless told to close it; an older version closes unless
        // keep-alive is asked for.
        const bool clientKeepsAlive =
            request.version == "HTTP/1.1"
                ? !(connectionHeader && EqualsNoCase(*connectionHeader, "close"))
                : (connectionHeader && EqualsNoCase(*connectionHeader, "keep-alive"));
        // After a fault the client cannot rely on where the body ends, and without a length only
        // the close marks it, so neither connection is used again.
        const bool keepAlive = clientKeepsAlive && !response.omitContentLength &&
                               response.fault == HttpResponse::Fault::None;

        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                           ReasonPhrase(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (!response.omitContentLength)
            head += "Content-Length: " + std::to_string(size) + "\r\n";
        head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        // For a body of 1000 bytes with resetAfter(300), GET announces 1000 and sends 300. HEAD
        // announces 1000 as well and sends none.
        std::int64_t limit = request.method == "HEAD" ? 0 : size;
        if (response.fault != HttpResponse::Fault::None)
            limit = std::min(limit, response.faultAfter);
        // MSG_MORE lets the kernel join the head with the first body bytes. Without a body to
        // follow it would hold the head back for a while.
        if (!SendAll(fd, head.data(), head.size(), limit > 0 ? MSG_MORE : 0))
            break;
        const bool sent = SendBody(fd, response, limit);

        if (response.fault == HttpResponse::Fault::ResetAfter) {
            closeConnection(conn, true);
            return;
        }
        // The first limit bytes are out already, so the drip goes on from there. For HEAD the end
        // is 0 and nothing is dripped.
        if (response.fault == HttpResponse::Fault::Drip && sent)
            Drip(fd, response, limit, request.method == "HEAD" ? 0 : size, stopping);
        if (response.fault == HttpResponse::Fault::StallAfter && sent) {
            WaitUntilClosed(fd);
            break;
        }
        // A short body needs no case of its own: its fault made keepAlive false, so the connection
        // ends here after the bytes that were allowed.
        if (!sent || !keepAlive) {
            ::shutdown(fd, SHUT_WR);
            break;
        }
    }
    closeConnection(conn, false);
}
} // namespace kelra::test
