/*
 * Serves files from mounted folders over HTTP, with one accepting thread and a detached thread for
 * each connection it takes on. A connection's thread parses request heads from a buffer, decodes
 * the target, maps it through the longest matching mount and sends the file or a status. The
 * threads share one State, kept alive by shared pointers, whose mutex guards the connection set,
 * the active count and the stopping flag. The mounts are filled before the accepting thread starts
 * and are read without a lock after that. Stopping wakes the accepting thread, shuts the
 * connections down and waits for the count to reach zero.
 */
#include "kelra/serve/StaticServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kelra::serve {

namespace fs = std::filesystem;

namespace {

// 16384 bytes for the request line and headers together.
constexpr std::size_t kMaxHeader = 16 * 1024;
// Up to 1048576 bytes of request body are read and dropped to keep a connection usable; a larger
// one is refused.
constexpr long long kMaxDiscardedBody = 1 << 20;

// Sole owner of a descriptor: it can be moved but not copied, so two objects never close the same
// number.
class Socket
{
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    Socket& operator=(Socket&& o) noexcept
    {
        // Without this test, a move onto itself would close the descriptor and then lose it.
        if (this != &o) {
            reset();
            m_fd = o.m_fd;
            o.m_fd = -1;
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Marks the socket empty, so a second reset or the destructor does not close a number the
        // system may have reused.
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// Returns -1 for a character that is no hex digit; 'b' gives 1 + 10 = 11.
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

std::string lower(std::string s)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which plain
    // char may hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return std::string(s);
}

// Formats as HTTP dates: time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". It uses gmtime_r with a
// local buffer, since connection threads call it at the same time.
std::string httpDate(std::time_t t)
{
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// The extension is compared in lower case, so "A.PNG" is an image too. Unknown extensions are sent
// as plain bytes.
std::string contentType(const fs::path& p)
{
    const std::string ext = lower(p.extension().string());
    if (ext == ".html" || ext == ".htm")
        return "text/html; charset=utf-8";
    if (ext == ".css")
        return "text/css; charset=utf-8";
    if (ext == ".js")
        return "text/javascript; charset=utf-8";
    if (ext == ".json")
        return "application/json";
    if (ext == ".ini" || ext == ".txt")
        return "text/plain; charset=utf-8";
    if (ext == ".png")
        return "image/png";
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".gif")
        return "image/gif";
    if (ext == ".svg")
        return "image/svg+xml";
    if (ext == ".ico")
        return "image/x-icon";
    if (ext == ".woff2")
        return "font/woff2";
    return "application/octet-stream";
}

// Lists and pages change with every publication; everything else is named by its content's
// release and may be kept a while.
std::string cacheControl(const fs::path& p)
{
    const std::string ext = lower(p.extension().string());
    // "no-cache" lets a client store the file but makes it ask again before using it; the other
    // files may be reused for 300 seconds.
    if (ext == ".ini" || ext == ".html" || ext == ".htm")
        return "no-cache";
    return "public, max-age=300";
}

// One send may take only part of the data, so the loop drops what was taken and goes on.
// MSG_NOSIGNAL turns a closed peer into an error return; without it, SIGPIPE could end the
// process.
bool sendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One parsed request head. The replies to unreadable heads use it too, with "?" as the method and
// an empty target for the log.
struct Request
{
    std::string method;
    std::string target;
    std::string version;
    bool keepAlive = true;
    long long contentLength = 0;
    bool chunked = false;
};

} // namespace

// For example, "/a%20b//c/?x=1" becomes "/a b/c/": the query is cut, the escape decoded, the empty
// segment dropped and the closing slash kept.
std::optional<std::string> DecodeRequestPath(std::string_view target)
{
    // Cut before decoding, so an encoded "%3F" stays part of a file name and does not start a
    // query.
    const auto cut = target.find_first_of("?#");
    if (cut != std::string_view::npos)
        target = target.substr(0, cut);
    if (target.empty() || target.front() != '/')
        return std::nullopt;
    std::string decoded;
    for (std::size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%') {
            // Both digits must lie inside the target: "/%4" is refused, "/%41" passes.
            if (i + 2 >= target.size())
                return std::nullopt;
            const int hi = hexValue(target[i + 1]);
            const int lo = hexValue(target[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // "%2e" gives 2 * 16 + 14 = 46, a dot. The segment check runs on the decoded text, so
            // encoded dots are caught as well.
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // A NUL would cut the path short once it is handed to the system as a C string.
        if (c == '\0' || c == '\\')
            return std::nullopt;
        decoded += c;
    }
    // Rebuild from plain segments: "." and ".." never reach the file system.
    std::string out;
    // Starts behind the leading slash, which was checked above.
    std::size_t start = 1;
    while (start <= decoded.size()) {
        const auto slash = decoded.find('/', start);
        const auto end = slash == std::string::npos ? decoded.size() : slash;
        const std::string seg = decoded.substr(start, end - start);
        if (seg == "." || seg == "..")
            return std::nullopt;
        if (!seg.empty()) {
            out += '/';
            out += seg;
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // The closing slash is put back because respond() tells "/docs" from "/docs/" by it and
    // redirects the first.
    if (decoded.size() > 1 && decoded.back() == '/')
        out += '/';
    if (out.empty())
        out = "/";
    return out;
}

// Splits at the first "=" and puts a slash on both sides of the prefix, as resolve() expects:
// "update=/srv/x" gives the prefix "/update/" and the root "/srv/x".
Mount ParseMount(const std::string& text)
{
    const auto eq = text.find('=');
    Mount m;
    if (eq == std::string::npos) {
        m.prefix = "/";
        m.root = text;
    } else {
        m.prefix = text.substr(0, eq);
        m.root = text.substr(eq + 1);
    }
    if (m.prefix.empty() || m.prefix.front() != '/')
        m.prefix.insert(m.prefix.begin(), '/');
    if (m.prefix.back() != '/')
        m.prefix += '/';
    return m;
}

// Held by the server object, the accepting thread and the connection threads through shared
// pointers. Fields without a lock are set in start() before the threads exist.
struct StaticServer::State
{
    ServeOptions options;
    std::vector<std::pair<std::string, fs::path>> mounts; // prefix, canonical root
    Socket listener;
    // Read end and write end of a pipe that stop() uses to interrupt the accepting thread's poll.
    int wake[2] = {-1, -1};
    std::uint16_t port = 0;
    std::thread acceptThread;
    std::mutex mutex;
    std::condition_variable idle;
    // Borrowed descriptors, kept so that stop() can shut them down; the connection threads own and
    // close them.
    std::set<int> connections;
    int active = 0;
    bool stopping = false;
    std::mutex logMutex;

    void log(const std::string& line)
    {
        if (!options.log)
            return;
        // A separate mutex from the one for connections, so slow log output does not hold up
        // accepting or stopping.
        std::lock_guard lock(logMutex);
        options.log(line);
    }

    void acceptLoop(const std::shared_ptr<State>& self);
    void serveConnection(Socket conn, std::string peer);
    bool respond(int fd, const Request& req, const std::string& peer, bool& keepAlive);
    bool sendStatus(int fd, const Request& req, int status, const std::string& reason,
                    bool keepAlive, const std::string& extra, const std::string& peer);
    std::optional<fs::path> resolve(const std::string& path, bool& isDirectory) const;
};

// Maps a decoded path to an existing file or folder, or to nothing. isDirectory is meaningful only
// when a path is returned.
std::optional<fs::path> StaticServer::State::resolve(const std::string& path,
                                                     bool& isDirectory) const
{
    const std::pair<std::string, fs::path>* best = nullptr;
    for (const auto& m : mounts) {
        const std::string& prefix = m.first;
        // The second test lets a mount be named without its slash: "/update" matches "/update/".
        // With "/" mounted too, "/update/a.ini" matches both, and the longer prefix wins with 8
        // characters against 1.
        const bool matches = path.starts_with(prefix) || path + "/" == prefix;
        if (matches && (!best || prefix.size() > best->first.size()))
            best = &m;
    }
    if (!best)
        return std::nullopt;
    // For "/update" under "/update/" the path is shorter than the prefix, so the rest is empty and
    // means the root itself.
    std::string rest = path.size() >= best->first.size() ? path.substr(best->first.size()) : "";
    // Hidden names (publication staging folders, dot files) are never served.
    std::size_t start = 0;
    // Looks at the segments behind the prefix, not at the mount's own folder, whose path may
    // contain a dot name.
    while (start < rest.size()) {
        const auto slash = rest.find('/', start);
        const auto end = slash == std::string::npos ? rest.size() : slash;
        if (end > start && rest[start] == '.')
            return std::nullopt;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::error_code ec;
    // Resolves symbolic links and needs the target to exist, so a missing file ends here as well.
    const fs::path candidate = fs::canonical(best->second / rest, ec);
    if (ec)
        return std::nullopt;
    // Symbolic links may not lead outside the served folder.
    const std::string root = best->second.string();
    const std::string found = candidate.string();
    // The added slash stops a root "/srv/www" from accepting "/srv/www2". A root of "/" already
    // ends in one, and "//" would match nothing.
    if (found != root && !found.starts_with(root == "/" ? root : root + "/"))
        return std::nullopt;
    isDirectory = fs::is_directory(candidate, ec);
    // Refuses pipes and devices; opening a pipe for reading could block the thread.
    if (!isDirectory && !fs::is_regular_file(candidate, ec))
        return std::nullopt;
    return candidate;
}

// Sends a short text reply. Lines in extra must end in CRLF. The result says only whether the
// bytes were sent; whether the connection goes on is the caller's decision through keepAlive.
bool StaticServer::State::sendStatus(int fd, const Request& req, int status,
                                     const std::string& reason, bool keepAlive,
                                     const std::string& extra, const std::string& peer)
{
    const std::string body = std::to_string(status) + " " + reason + "\n";
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" +
                       "Date: " + httpDate(std::time(nullptr)) + "\r\n" +
                       "Server: kelra2serve\r\n" + "Content-Type: text/plain; charset=utf-8\r\n" +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n" + extra +
                       (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
    log(peer + " \"" + req.method + " " + req.target + "\" " + std::to_string(status) + " 0");
    // A HEAD reply keeps the Content-Length of the body it leaves out.
    if (req.method != "HEAD")
        head += body;
    return sendAll(fd, head);
}

// Returns false when the connection cannot go on. A 404 or 405 that was sent still returns true,
// so the client may send its next request on the same connection.
bool StaticServer::State::respond(int fd, const Request& req, const std::string& peer,
                                  bool& keepAlive)
{
    if (req.method != "GET" && req.method != "HEAD")
        return sendStatus(fd, req, 405, "Method Not Allowed", keepAlive, "Allow: GET, HEAD\r\n",
                          peer);
    const auto path = DecodeRequestPath(req.target);
    if (!path)
        return sendStatus(fd, req, 400, "Bad Request", keepAlive, "", peer);
    bool isDirectory = false;
    auto file = resolve(*path, isDirectory);
    if (file && isDirectory) {
        // The test uses the decoded path, but Location is built from the raw target, so escapes
        // stay encoded. "/my%20docs?x=1" redirects to "/my%20docs/".
        if (path->back() != '/') {
            // A folder named without its slash: relative links in its page need one.
            std::string location = req.target.substr(0, req.target.find_first_of("?#")) + "/";
            return sendStatus(fd, req, 301, "Moved Permanently", keepAlive,
                              "Location: " + location + "\r\n", peer);
        }
        std::error_code ec;
        const fs::path index = *file / "index.html";
        if (fs::is_regular_file(index, ec))
            file = index;
        else
            file.reset(); // no listings
    }
    if (!file)
        return sendStatus(fd, req, 404, "Not Found", keepAlive, "", peer);

    // Type and size are taken from the opened descriptor, so they describe the file actually sent
    // even if the name was replaced after resolve().
    Socket in(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st
    {
    };
    if (in.fd() < 0 || ::fstat(in.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        return sendStatus(fd, req, 404, "Not Found", keepAlive, "", peer);
    const std::string head = "HTTP/1.1 200 OK\r\nDate: " + httpDate(std::time(nullptr)) +
                             "\r\nServer: kelra2serve\r\nContent-Type: " + contentType(*file) +
                             "\r\nContent-Length: " + std::to_string(st.st_size) +
                             "\r\nLast-Modified: " + httpDate(st.st_mtime) +
                             "\r\nCache-Control: " + cacheControl(*file) + "\r\n" +
                             (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
    // Logged before the body goes out, so the size is the one promised, not a count of bytes
    // delivered.
    log(peer + " \"" + req.method + " " + req.target + "\" 200 " +
        (req.method == "HEAD" ? std::string("0") : std::to_string(st.st_size)));
    if (!sendAll(fd, head))
        return false;
    if (req.method == "HEAD")
        return true;
    // sendfile moves this offset forward itself, so a partial send or a retry continues at the
    // right place.
    off_t offset = 0;
    const auto started = std::chrono::steady_clock::now();
    while (offset < st.st_size) {
        std::size_t portion = static_cast<std::size_t>(st.st_size - offset);
        if (options.rateLimit > 0) {
            // Wait until the bytes sent so far are due, then send at most 1/20 s worth.
            const auto due =
                started + std::chrono::microseconds(offset * 1000000LL / options.rateLimit);
            std::this_thread::sleep_until(due);
            // At a rate of 1000000 a portion is 50000 bytes, and after the first one the next is
            // due at 50000 microseconds. The minimum of 1 matters for rates below 20, where the
            // division gives 0 and sendfile's zero result would look like a failure.
            portion = std::min<std::size_t>(
                portion, static_cast<std::size_t>(std::max(1LL, options.rateLimit / 20)));
        }
        const ssize_t n = ::sendfile(fd, in.fd(), &offset, portion);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file became shorter than the size already announced.
        if (n <= 0) {
            keepAlive = false; // the length promised can no longer be kept
            return false;
        }
    }
    return true;
}

// Owns the connection, which closes when this returns. Bytes received beyond one request stay in
// the buffer for the next, so requests sent back to back are answered in order.
void StaticServer::State::serveConnection(Socket conn, std::string peer)
{
    const int fd = conn.fd();
    std::string buffer;
    char chunk[8192];
    for (;;) {
        // Read one request head.
        std::size_t headEnd;
        // The blank line that ends a head may be split over two reads, so the search runs over the
        // whole buffer.
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (buffer.size() > kMaxHeader) {
                Request r;
                r.method = "?";
                sendStatus(fd, r, 431, "Request Header Fields Too Large", false, "", peer);
                return;
            }
            pollfd p{fd, POLLIN, 0};
            // Poll takes milliseconds, so 30 becomes 30000. The limit applies to each wait, not to
            // the whole head.
            const int ready = ::poll(&p, 1, options.idleTimeoutSeconds * 1000);
            if (ready <= 0)
                return; // idle or broken
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the peer closed its side; the shutdown in stop() ends a waiting thread
            // this way too.
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        // The check above sees a buffer without an end. With 16000 bytes held, one more read can
        // bring the end at position 20000, and that case is caught here.
        if (headEnd > kMaxHeader) {
            Request r;
            r.method = "?";
            sendStatus(fd, r, 431, "Request Header Fields Too Large", false, "", peer);
            return;
        }
        const std::string head = buffer.substr(0, headEnd);
        // The 4 removes the blank line's "\r\n\r\n" as well.
        buffer.erase(0, headEnd + 4);

        Request req;
        const auto lineEnd = head.find("\r\n");
        // A head without header lines has no line break; lineEnd is then npos and the whole head
        // is the request line.
        const std::string requestLine = head.substr(0, lineEnd);
        const auto s1 = requestLine.find(' ');
        const auto s2 = requestLine.rfind(' ');
        // Two spaces are needed. "GET /" has one, so both searches return 3; in "GET / HTTP/1.1"
        // they return 3 and 5, leaving "/" as the target.
        if (s1 == std::string::npos || s2 == s1) {
            req.method = "?";
            sendStatus(fd, req, 400, "Bad Request", false, "", peer);
            return;
        }
        req.method = requestLine.substr(0, s1);
        req.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
        req.version = requestLine.substr(s2 + 1);
        if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") {
            sendStatus(fd, req, 505, "HTTP Version Not Supported", false, "", peer);
            return;
        }
        // HTTP/1.1 keeps connections open by default and HTTP/1.0 does not; a Connection header
        // below can change either.
        req.keepAlive = req.version == "HTTP/1.1";
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        bool badHeader = false;
        while (pos < head.size()) {
            auto next = head.find("\r\n", pos);
            if (next == std::string::npos)
                next = head.size();
            const std::string line = head.substr(pos, next - pos);
            pos = next + 2;
            const auto colon = line.find(':');
            if (colon == std::string::npos) {
                // Parsing goes on after a bad line, and a single 400 is sent once the head is
                // done.
                badHeader = true;
                continue;
            }
            const std::string name = lower(trim(line.substr(0, colon)));
            const std::string value = trim(line.substr(colon + 1));
            if (name == "connection") {
                const std::string v = lower(value);
                // Searched as text because the header may list several words; "close" wins when
                // both appear.
                if (v.find("close") != std::string::npos)
                    req.keepAlive = false;
                else if (v.find("keep-alive") != std::string::npos)
                    req.keepAlive = true;
            } else if (name == "content-length") {
                try {
                    // stoll throws for text without a number and for values too large for long
                    // long.
                    req.contentLength = std::stoll(value);
                } catch (...) {
                    badHeader = true;
                }
                // A negative length would become a huge size in the erase below.
                if (req.contentLength < 0)
                    badHeader = true;
            } else if (name == "transfer-encoding") {
                // Whatever coding is named, the body is treated as having no known length, since
                // chunks are not parsed here.
                req.chunked = true;
            }
        }
        if (badHeader) {
            sendStatus(fd, req, 400, "Bad Request", false, "", peer);
            return;
        }
        // The unread body would be taken for the next request, so the connection is closed after
        // the reply.
        if (req.chunked || req.contentLength > kMaxDiscardedBody) {
            sendStatus(fd, req, 413, "Content Too Large", false, "", peer);
            return;
        }
        // A body nobody reads is skipped, so the next request starts where it should.
        while (static_cast<long long>(buffer.size()) < req.contentLength) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, options.idleTimeoutSeconds * 1000) <= 0)
                return;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        // Removes just the body: with 150 bytes held and a length of 100, the 50 bytes of the next
        // request remain.
        buffer.erase(0, static_cast<std::size_t>(req.contentLength));

        // A copy that respond() may clear when a body breaks off.
        bool keepAlive = req.keepAlive;
        if (!respond(fd, req, peer, keepAlive) || !keepAlive)
            return;
    }
}

// Runs until stop() wakes it. self is the same object as this, passed along so that connection
// threads can share ownership.
void StaticServer::State::acceptLoop(const std::shared_ptr<State>& self)
{
    for (;;) {
        // Waits without a time limit on the listener and the wake pipe together.
        pollfd p[2] = {{listener.fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
        const int ready = ::poll(p, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // Checked before the listener, so a stop takes precedence over a waiting client.
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        Socket conn(
            ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC));
        // The client may already be gone by now; the loop simply waits for the next one.
        if (conn.fd() < 0)
            continue;
        char host[NI_MAXHOST] = "?";
        ::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, nullptr, 0,
                      NI_NUMERICHOST);
        // Head and body go out in separate calls. Without TCP_NODELAY a small piece could be held
        // back until the earlier one is acknowledged.
        const int one = 1;
        ::setsockopt(conn.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The lock covers both the stopping test and the insertion. Either stop() finds this
        // connection in the set and shuts it down, or this thread sees the flag and drops it.
        std::unique_lock lock(mutex);
        if (stopping)
            return;
        if (active >= options.maxConnections) {
            // Released before sending, so a slow client does not keep the other threads from the
            // mutex.
            lock.unlock();
            sendAll(conn.fd(), "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                               "Connection: close\r\n\r\n");
            continue;
        }
        // Counted before the thread starts; counting inside it would let stop() see zero while a
        // thread was still on its way.
        ++active;
        connections.insert(conn.fd());
        lock.unlock();
        // The thread holds the state, so it outlives the server object if it must.
        std::thread([self, c = std::move(conn), peer = std::string(host)]() mutable {
            const int fd = c.fd();
            self->serveConnection(std::move(c), peer);
            std::lock_guard guard(self->mutex);
            self->connections.erase(fd);
            // The count drops after serveConnection has returned, as stop() takes zero to mean
            // that no request is being handled.
            --self->active;
            self->idle.notify_all();
        }).detach();
    }
}

// Only stores the options; folders and sockets are first touched in start().
StaticServer::StaticServer(ServeOptions options) : m_state(std::make_shared<State>())
{
    m_state->options = std::move(options);
}

// Does nothing more when stop() was already called or the server never started.
StaticServer::~StaticServer()
{
    stop();
}

// The accepting thread is created last, so a failure in an earlier step throws with no thread
// running.
void StaticServer::start()
{
    State& s = *m_state;
    for (const auto& m : s.options.mounts) {
        std::error_code ec;
        // resolve() compares canonical paths as text, so the root must be canonical as well.
        const fs::path root = fs::canonical(m.root, ec);
        if (ec || !fs::is_directory(root))
            throw std::system_error(ec ? ec : std::make_error_code(std::errc::not_a_directory),
                                    m.root.string());
        s.mounts.emplace_back(m.prefix, root);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST accepts numeric addresses alone: "localhost" is refused without a name
    // lookup.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(s.options.port);
    if (::getaddrinfo(s.options.bind.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "bind address " + s.options.bind);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
    s.listener = Socket(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.listener.fd() < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    // Allows a restart on the same port while old connections are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(s.listener.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(s.listener.fd(), found->ai_addr, found->ai_addrlen) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "bind " + s.options.bind + ":" + port);
    if (::listen(s.listener.fd(), 64) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    // Asks the system for the bound address, because a requested port of 0 is replaced by a free
    // one during bind.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(s.listener.fd(), reinterpret_cast<sockaddr*>(&addr), &len);
    // The port field depends on the address family and is in network byte order.
    s.port = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    // Must exist before the thread starts, since acceptLoop() polls its read end at once.
    if (::pipe2(s.wake, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    s.acceptThread = std::thread([state = m_state] { state->acceptLoop(state); });
}

// The order matters: flag and shutdowns first, then the accepting thread, then the connections,
// and the descriptors last.
void StaticServer::stop()
{
    State& s = *m_state;
    // Not joinable means never started or already stopped, which makes repeated calls harmless.
    if (!s.acceptThread.joinable())
        return;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        // Shutdown wakes a thread blocked on the socket but leaves the descriptor open, because
        // that thread still owns and closes it.
        for (int fd : s.connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    const char byte = 1;
    // The pipe becoming readable is the signal; the byte's value is not looked at.
    [[maybe_unused]] const auto w = ::write(s.wake[1], &byte, 1);
    // Once this thread has ended, nothing can raise the active count again, so the wait below can
    // finish.
    s.acceptThread.join();
    std::unique_lock lock(s.mutex);
    // Detached threads cannot be joined, so the count stands in for that. The wait releases the
    // mutex they need to lower it.
    s.idle.wait(lock, [&] { return s.active == 0; });
    lock.unlock();
    // Closed after the join, because the accepting thread was polling this descriptor and the
    // pipe.
    s.listener.reset();
    ::close(s.wake[0]);
    ::close(s.wake[1]);
    s.wake[0] = s.wake[1] = -1;
}

// Zero until start() has bound the socket, then the real port.
std::uint16_t StaticServer::port() const
{
    return m_state->port;
}

// Wildcard addresses are for listening, so the loopback address stands in for them. IPv6 addresses
// get brackets to keep their colons apart from the port's: "::1" becomes "[::1]".
std::string StaticServer::url() const
{
    std::string host = m_state->options.bind;
    if (host == "0.0.0.0")
        host = "127.0.0.1";
    else if (host == "::")
        host = "[::1]";
    else if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(m_state->port);
}

} // namespace kelra::serve
