// The loopback test server itself, checked with a bare socket client so that its faults are
// known to be what the client suites rely on.

#include "kelra/test/ChildProcess.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/TempDir.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using kelra::test::GeneratedBody;
using kelra::test::HttpResponse;
using kelra::test::HttpServer;

namespace {

// Speaks HTTP to the test server over a plain blocking socket, so that kept connections, cuts,
// resets and silence show as they happen on the wire. A test registers routes, sends a request
// text built by Get and reads the answer with readResponse, which pulls bytes through fill into a
// buffer that outlives the call. Bytes past one answer wait there for the next read, so answers
// must be read in the order of their requests. How a read ended comes back in its result: an
// orderly close, an errno, or neither when the announced body is complete.
class RawClient
{
public:
    explicit RawClient(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
        // Bounds each single recv, not a whole response: a server that falls silent makes the read
        // fail after 10 seconds instead of hanging the test.
        timeval tv{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void send(const std::string& text)
    {
        ASSERT_EQ(::send(m_fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }

    void setReadTimeout(int seconds)
    {
        timeval tv{seconds, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    // True when nothing at all arrives (not even a closed connection) within `wait`.
    bool quietFor(std::chrono::milliseconds wait)
    {
        // POLLRDHUP is asked for so that a peer closing its side also wakes the poll and counts as
        // something arriving.
        pollfd peer{m_fd, POLLIN | POLLRDHUP, 0};
        // Bytes left over from an earlier read count as arrived, and poll would not see them since
        // they have already left the socket. Only a poll result of 0, the timeout, means quiet; an
        // error gives false.
        return m_buffer.empty() && ::poll(&peer, 1, static_cast<int>(wait.count())) == 0;
    }

    struct Read
    {
        std::string head;
        std::string body;
        // With EAGAIN the read timeout ran out, and with ECONNRESET the peer reset the connection.
        int error = 0; // errno of the read that ended it, 0 for an orderly close or complete body
        bool closed = false;
    };

    // Reads one response: the head, then Content-Length bytes or until the peer closes.
    Read readResponse()
    {
        Read r;
        std::size_t headEnd;
        // The buffer is searched before the socket is read, since the last recv may already have
        // brought this head. If the connection ends first, the result has an empty head and body
        // and only tells how it ended.
        while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill(r))
                return r;
        r.head = m_buffer.substr(0, headEnd + 4);
        m_buffer.erase(0, headEnd + 4);
        const auto pos = r.head.find("Content-Length: ");
        if (pos == std::string::npos) {
            // Without an announced length only the end of the connection marks the end of the
            // body, so this reads until fill fails and the result holds the reason.
            while (fill(r)) {
            }
            r.body = m_buffer;
            return r;
        }
        // 16 is the length of "Content-Length: ", and stoul stops at the carriage return after the
        // digits.
        const std::size_t length = std::stoul(r.head.substr(pos + 16));
        // A body cut short is still returned, along with why it ended: with 100000 announced and
        // 2000 sent, body holds 2000 bytes and closed is true.
        while (m_buffer.size() < length)
            if (!fill(r))
                break;
        r.body = m_buffer.substr(0, std::min(length, m_buffer.size()));
        // Removes just this answer's bytes, so that whatever follows them stays as the start of
        // the next one.
        m_buffer.erase(0, r.body.size());
        return r;
    }

private:
    // Makes one recv and appends what it brought, which may be part of an answer or more than one.
    // On false nothing was added and r holds the reason, so callers loop on it until they have
    // enough.
    bool fill(Read& r)
    {
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n == 0) {
            r.closed = true;
            return false;
        }
        if (n < 0) {
            r.error = errno;
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
};

std::string Get(const std::string& target, const std::string& extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

} // namespace

TEST(HttpServer, ServesRoutesAndRecordsEveryRequestOnItsConnection)
{
    HttpServer server;
    EXPECT_EQ(server.baseUrl(), "http://127.0.0.1:" + std::to_string(server.port()));
    server.route("/a.ini", HttpResponse::text("1").header("X-Test", "yes"));
    server.route("/gen", HttpResponse::generated(300000));

    RawClient client(server.port());
    client.send(Get("/a.ini?v=123", "Pragma: no-cache\r\n"));
    auto r = client.readResponse();
    EXPECT_NE(r.head.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(r.head.find("X-Test: yes\r\n"), std::string::npos);
    EXPECT_EQ(r.body, "1");

    client.send(Get("/gen"));
    r = client.readResponse();
    EXPECT_EQ(r.body, GeneratedBody(300000));

    client.send(Get("/missing"));
    r = client.readResponse();
    EXPECT_NE(r.head.find("HTTP/1.1 404 "), std::string::npos);

    // The answers have been read, but the log is checked only after waiting for all three entries,
    // so the indexing below has what it needs.
    ASSERT_TRUE(server.waitForRequests(3, std::chrono::seconds(10)));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/a.ini?v=123");
    EXPECT_EQ(requests[0].path, "/a.ini");
    EXPECT_EQ(requests[0].header("pragma"), "no-cache");
    EXPECT_EQ(requests[0].headerCount("PRAGMA"), 1u);
    EXPECT_FALSE(requests[0].header("Cache-Control"));
    for (const auto& req : requests)
        EXPECT_EQ(req.connection, 1u); // one kept-alive connection
    EXPECT_EQ(server.connectionsAccepted(), 1u);

    RawClient second(server.port());
    second.send(Get("/a.ini", "Connection: close\r\n"));
    r = second.readResponse();
    EXPECT_EQ(r.body, "1");
    EXPECT_NE(r.head.find("Connection: close"), std::string::npos);
    ASSERT_TRUE(server.waitForRequests(4, std::chrono::seconds(10)));
    // Connections are numbered from 1 in the order they were accepted, so the second client's
    // request carries 2.
    EXPECT_EQ(server.requests().back().connection, 2u);
    // Requests are matched by path without the query, so "/a.ini?v=123" and the later "/a.ini"
    // both count.
    EXPECT_EQ(server.requestsFor("/a.ini").size(), 2u);
}

TEST(HttpServer, FaultModesCutTheBodyAsAnnounced)
{
    HttpServer server;
    server.route("/reset", HttpResponse::generated(100000).resetAfter(1000));
    server.route("/short", HttpResponse::generated(100000).shortBody(2000));
    server.route("/moved", HttpResponse::redirect("/elsewhere"));
    server.route("/teapot", HttpResponse::withStatus(418));
    server.route("/noclen", HttpResponse::text("until close").withoutContentLength());

    {
        RawClient client(server.port());
        client.send(Get("/reset"));
        const auto r = client.readResponse();
        EXPECT_NE(r.head.find("Content-Length: 100000"), std::string::npos);
        // An upper bound only, because a reset may discard bytes the client had not yet read.
        EXPECT_LE(r.body.size(), 1000u);
        EXPECT_EQ(r.error, ECONNRESET);
    }
    {
        RawClient client(server.port());
        client.send(Get("/short"));
        const auto r = client.readResponse();
        EXPECT_NE(r.head.find("Content-Length: 100000"), std::string::npos);
        EXPECT_EQ(r.body, GeneratedBody(2000));
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(r.error, 0);
    }
    {
        RawClient client(server.port());
        client.send(Get("/moved"));
        const auto r = client.readResponse();
        EXPECT_NE(r.head.find("HTTP/1.1 302 Found\r\n"), std::string::npos);
        EXPECT_NE(r.head.find("Location: /elsewhere\r\n"), std::string::npos);
        // Goes out on the same connection as the redirect, which the bare client does not follow;
        // the 302 must have left it open.
        client.send(Get("/teapot"));
        EXPECT_NE(client.readResponse().head.find("HTTP/1.1 418 "), std::string::npos);
        // Has to be this client's last request, since the body's end is shown by closing the
        // connection.
        client.send(Get("/noclen"));
        const auto r2 = client.readResponse();
        EXPECT_EQ(r2.head.find("Content-Length"), std::string::npos);
        EXPECT_EQ(r2.body, "until close");
        EXPECT_TRUE(r2.closed);
    }
}

TEST(HttpServer, StalledAndSilentConnectionsEndWhenTheServerIsDestroyed)
{
    // Held by pointer so that the test can destroy the server while its three clients are still
    // connected.
    auto server = std::make_unique<HttpServer>();
    server->route("/stall", HttpResponse::generated(100000).stallAfter(500));
    server->route("/silent", HttpResponse::text("x").noResponse());
    server->route("/held", HttpResponse::text("x").delayFirstByte(std::chrono::hours(1)));

    RawClient stalled(server->port());
    stalled.send(Get("/stall"));
    RawClient silent(server->port());
    silent.send(Get("/silent"));
    RawClient held(server->port());
    held.send(Get("/held"));
    // All three requests must have reached the server before it is destroyed, or the test would
    // not cover connections that are stalled, silent or held.
    ASSERT_TRUE(server->waitForRequests(3, std::chrono::seconds(10)));

    // While the server lives, the stalled connection delivers 500 bytes and then nothing.
    stalled.setReadTimeout(1);
    auto r = stalled.readResponse();
    EXPECT_EQ(r.body, GeneratedBody(500));
    EXPECT_EQ(r.error, EAGAIN);

    const auto start = std::chrono::steady_clock::now();
    server.reset(); // must not hang on either connection
    // The held route would wait an hour, so finishing within 30 seconds shows that destruction
    // interrupts the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    silent.setReadTimeout(10);
    r = silent.readResponse();
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(r.head.empty());
    held.setReadTimeout(10);
    r = held.readResponse();
    EXPECT_TRUE(r.closed);
    EXPECT_TRUE(r.head.empty());
}

TEST(HttpServer, HandlersSeeTheRequestAndServeFiles)
{
    HttpServer server;
    kelra::test::TempDir dir;
    const auto file = dir.write("file.bin", GeneratedBody(70000));
    server.route("/file.bin", HttpResponse::fromFile(file));
    server.route("/echo", [](const kelra::test::RecordedRequest& req) {
        return HttpResponse::text(req.target + "|" + req.header("User-Agent").value_or("-"));
    });

    RawClient client(server.port());
    client.send(Get("/echo?q=1", "User-Agent: tester\r\n"));
    EXPECT_EQ(client.readResponse().body, "/echo?q=1|tester");
    client.send(Get("/file.bin"));
    EXPECT_EQ(client.readResponse().body, GeneratedBody(70000));
}

// A held answer: nothing (not even the status line) before the delay, then the whole answer,
// and the connection still carries the next request, held too. Only lower bounds of time are
// checked, which a loaded machine cannot break.
TEST(HttpServer, HeldAnswersSendNothingBeforeTheirDelay)
{
    using std::chrono::milliseconds;
    constexpr milliseconds kDelay{600};
    kelra::test::TempDir dir;
    dir.write("www/sub/file.bin", GeneratedBody(70000));
    struct Case
    {
        const char* what;
        const char* path;
        milliseconds serverDelay;
    };
    // The first row sets the server's default to zero, so only the route's own delay can hold the
    // answer; the other two rely on the default alone.
    for (const Case& c : {Case{"the route's own delay", "/own", milliseconds(0)},
                          Case{"the server's default", "/plain", kDelay},
                          Case{"a folder's file", "/sub/file.bin", kDelay}}) {
        SCOPED_TRACE(c.what);
        HttpServer server;
        server.route("/own", HttpResponse::generated(70000).delayFirstByte(kDelay));
        server.route("/plain", HttpResponse::generated(70000));
        server.serveFolder(dir.path() / "www");
        server.setFirstByteDelay(c.serverDelay);

        RawClient client(server.port());
        // The second round reuses the connection, so a delay applied just to a connection's first
        // answer would fail here.
        for (int round = 0; round < 2; ++round) {
            const auto sent = std::chrono::steady_clock::now();
            client.send(Get(c.path));
            EXPECT_TRUE(client.quietFor(kDelay / 2));
            const auto r = client.readResponse();
            EXPECT_GE(std::chrono::steady_clock::now() - sent, kDelay);
            EXPECT_NE(r.head.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
            EXPECT_NE(r.head.find("Connection: keep-alive"), std::string::npos);
            EXPECT_EQ(r.body, GeneratedBody(70000));
        }
        EXPECT_EQ(server.connectionsAccepted(), 1u);
    }
}

TEST(HttpServer, ServesAFolderAndNothingOutsideIt)
{
    kelra::test::TempDir dir;
    dir.write("www/a.bin", GeneratedBody(1000));
    dir.write("www/sub/b.bin", GeneratedBody(300000));
    // Lies beside www, not in it, so a path has to climb out with ".." to reach it.
    dir.write("secret.txt", "outside");
    HttpServer server;
    server.serveFolder(dir.path() / "www");
    server.route("/a.bin", HttpResponse::text("the route wins"));
    RawClient client(server.port());
    client.send(Get("/sub/b.bin?v=1"));
    EXPECT_EQ(client.readResponse().body, GeneratedBody(300000));
    client.send(Get("/a.bin"));
    EXPECT_EQ(client.readResponse().body, "the route wins");
    // Some of these would name existing files once tidied up, such as "/sub//b.bin", yet they must
    // get 404 as written. The answers are all read from one connection, so a refused path must not
    // close it.
    for (const char* path : {"/missing.bin", "/sub", "/../secret.txt", "/sub/../../secret.txt",
                             "/sub//b.bin", "/./a.bin", "secret.txt"}) {
        client.send(Get(path));
        EXPECT_NE(client.readResponse().head.find("HTTP/1.1 404 "), std::string::npos) << path;
    }

    // A client gone in the middle of a large file ends its connection, not the program.
    dir.write("www/big.bin", GeneratedBody(16 << 20));
    // Nine requests came before: two files and seven refused paths. The first leaving client
    // therefore makes the tenth, and a request added above has to raise the 10 below.
    for (int i = 0; i < 3; ++i) {
        // Destroyed at the end of each pass, which closes the socket with the 16 MiB answer
        // unread.
        RawClient leaving(server.port());
        leaving.send(Get("/big.bin"));
        const auto seen = static_cast<std::size_t>(10 + i);
        ASSERT_TRUE(server.waitForRequests(seen, std::chrono::seconds(10)));
    }
    // The first client's connection must still be served after the three others broke off.
    client.send(Get("/sub/b.bin"));
    EXPECT_EQ(client.readResponse().body, GeneratedBody(300000));
}

// The benchmarks' server: a folder served with a delay until SIGTERM, which it ends on by
// itself, having closed its connections (an idle kept-alive one among them).
TEST(HttpServer, StandaloneFaultServerServesAFolderUntilTerminated)
{
    kelra::test::TempDir dir;
    dir.write("www/f/x.bin", GeneratedBody(5000));
    kelra::test::ChildProcess server(
        {KELRA_FAULT_SERVER, "--root", (dir.path() / "www").string(), "--delay-ms", "50"});
    // The child's first output line is the port it listens on, so reading it also waits until
    // there is a port to connect to.
    const std::string port = server.readLine();
    ASSERT_FALSE(port.empty());
    RawClient client(static_cast<std::uint16_t>(std::stoi(port)));
    client.send(Get("/f/x.bin"));
    EXPECT_EQ(client.readResponse().body, GeneratedBody(5000));
    server.kill(SIGTERM);
    const auto result = server.wait();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    // The client sent nothing since its last answer, so this read finds just the orderly close of
    // its idle connection.
    EXPECT_TRUE(client.readResponse().closed);
}

TEST(HttpServer, AFailingRouteAnswers500)
{
    HttpServer server;
    server.route("/gone.bin", HttpResponse::fromFile("/nonexistent/kelra/file.bin"));
    server.route("/throws", [](const kelra::test::RecordedRequest&) -> HttpResponse {
        throw std::runtime_error("boom");
    });
    RawClient client(server.port());
    // Both failures go over one connection: the first 500 must leave it usable for the second
    // request.
    for (const char* path : {"/gone.bin", "/throws"}) {
        client.send(Get(path));
        EXPECT_NE(client.readResponse().head.find("HTTP/1.1 500 "), std::string::npos) << path;
    }
}
