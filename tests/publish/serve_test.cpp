/*
 * Runs a StaticServer on a temporary folder tree and checks its answers to real HTTP requests sent
 * over a socket. The fixture builds the tree anew for each of its tests, starts the server on it
 * and gathers the log lines, under a mutex, in a vector the test can read. Tests then connect to
 * the port the running server reports and compare status, headers and body. The path decoder is
 * also called directly, without a server, and the paced response has a server of its own with a
 * rate limit set.
 */
#include "HttpConnection.h"
#include "kelra/serve/StaticServer.h"
#include "kelra/test/TempDir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kelra::serve::DecodeRequestPath;
using kelra::serve::StaticServer;
using kelra::test::Connection;
using kelra::test::header;

class ServeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Lies beside www and pub/update, inside neither mount, so its text in a response proves
        // that a request got out of the served folders.
        m_dir.write("secret.txt", "outside the root");
        m_dir.write("www/a.txt", "alpha");
        m_dir.write("www/sub/b.bin", std::string(200000, 'b'));
        m_dir.write("www/site/index.html", "<p>news</p>");
        m_dir.write("www/.hidden", "dot file");
        // The bytes c3 a9 are the UTF-8 form of the accented letter; the space after them ends the
        // hex escape. The request spells the name caf%C3%A9%20x.txt.
        m_dir.write("www/caf\xc3\xa9 x.txt", "accented");
        fs::create_symlink(m_dir / "secret.txt", m_dir / "www/link-out");
        fs::create_symlink(m_dir / "www/a.txt", m_dir / "www/link-in");
        m_dir.write("pub/update/inc/active.ini", "1");

        kelra::serve::ServeOptions o;
        // The mounts overlap: "/update/inc/active.ini" also begins with "/". www has no update
        // folder, so a 200 for it shows that the longer prefix was used.
        o.mounts = {{"/", m_dir / "www"},
                    kelra::serve::ParseMount("/update/=" + (m_dir / "pub/update").string())};
        o.log = [this](const std::string& line) {
            std::lock_guard lock(m_logMutex);
            m_log.push_back(line);
        };
        m_server = std::make_unique<StaticServer>(o);
        m_server->start();
    }

    kelra::test::TempDir m_dir;
    std::unique_ptr<StaticServer> m_server;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

TEST_F(ServeTest, AnswersEachTargetAsExpected)
{
    struct Case
    {
        std::string target;
        int status;
        std::string body; // checked when not empty
    };
    // A target malformed or containing a dot segment, even an escaped one, gets 400; a well-formed
    // path with nothing to serve gets 404.
    const std::vector<Case> cases = {
        {"/a.txt", 200, "alpha"},
        {"/a.txt?v=15122026120000", 200, "alpha"}, // the stamp does not change the file
        {"/a.txt#top", 200, "alpha"},
        {"/caf%C3%A9%20x.txt", 200, "accented"},
        {"/site/", 200, "<p>news</p>"},
        {"/update/inc/active.ini?v=1", 200, "1"},
        {"/link-in", 200, "alpha"},
        {"/missing.txt", 404, ""},
        {"/sub/", 404, ""}, // a folder without a page is not listed
        {"/.hidden", 404, ""},
        {"/link-out", 404, ""}, // a link leading outside the folder
        {"/../secret.txt", 400, ""},
        {"/sub/../../secret.txt", 400, ""},
        {"/%2e%2e/secret.txt", 400, ""},
        {"/sub/..%2f..%2fsecret.txt", 400, ""},
        {"/..%5csecret.txt", 400, ""},
        {"/a.txt%00.html", 400, ""},
        {"/%zz", 400, ""},
        {"/%4", 400, ""},
        {"/./a.txt", 400, ""},
        {"a.txt", 400, ""},
        {"/update/../secret.txt", 400, ""},
    };
    Connection c(m_server->port());
    for (const auto& k : cases) {
        SCOPED_TRACE(k.target);
        const auto r = c.get(k.target);
        EXPECT_EQ(r.status, k.status);
        if (!k.body.empty()) {
            EXPECT_EQ(r.body, k.body);
        }
        // Checked for refusals too, since an error status could still come with the file's text.
        EXPECT_EQ(r.body.find("outside the root"), std::string::npos);
    }
    // A folder named without its slash is redirected to it.
    const auto r = c.get("/site?x=1");
    EXPECT_EQ(r.status, 301);
    // The query is dropped from the redirect: "/site?x=1" leads to "/site/".
    EXPECT_EQ(header(r, "location"), "/site/");
}

TEST_F(ServeTest, KeepsTheConnectionAndSendsLengthsAndCacheHeaders)
{
    Connection c(m_server->port());
    // Must stay the first request of this test, because the log check at the end expects it in the
    // first line.
    const auto big = c.get("/sub/b.bin");
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.body, std::string(200000, 'b'));
    EXPECT_EQ(header(big, "content-length"), "200000");
    EXPECT_EQ(header(big, "content-type"), "application/octet-stream");
    EXPECT_EQ(header(big, "cache-control"), "public, max-age=300");
    const auto list = c.get("/update/inc/active.ini");
    EXPECT_EQ(header(list, "cache-control"), "no-cache");
    const auto head = c.get("/a.txt", "HEAD");
    EXPECT_EQ(head.status, 200);
    // A HEAD answer gives the length a GET would send, 5 for "alpha", without the body.
    EXPECT_EQ(header(head, "content-length"), "5");
    EXPECT_EQ(c.get("/a.txt", "POST").status, 405);
    // Two requests sent at once are both answered, in order.
    c.send("GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\nGET /site/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.read().body, "alpha");
    EXPECT_EQ(c.read().body, "<p>news</p>");
    // "Connection: close" is honoured.
    const auto last = c.get("/a.txt", "GET", "Connection: close\r\n");
    EXPECT_EQ(header(last, "connection"), "close");
    EXPECT_TRUE(c.closedByPeer());

    std::lock_guard lock(m_logMutex);
    // An assertion that ends the test here, because front() on an empty vector is undefined.
    ASSERT_FALSE(m_log.empty());
    EXPECT_EQ(m_log.front(), "127.0.0.1 \"GET /sub/b.bin\" 200 200000");
}

TEST_F(ServeTest, RefusesOversizedHeadsAndBadRequestLines)
{
    {
        Connection c(m_server->port());
        c.send("GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n");
        c.send("Host: x\r\n\r\n");
        EXPECT_EQ(c.read().status, 431);
    }
    {
        Connection c(m_server->port());
        // The blank line completes the head, so the server has a whole request to refuse and need
        // not wait for more.
        c.send("NONSENSE\r\n\r\n");
        EXPECT_EQ(c.read().status, 400);
    }
    {
        Connection c(m_server->port());
        // The same target without this header gets 200, so the 413 is due to the header alone.
        EXPECT_EQ(c.get("/a.txt", "GET", "Transfer-Encoding: chunked\r\n").status, 413);
    }
}

TEST_F(ServeTest, StopEndsOpenConnections)
{
    Connection idle(m_server->port());
    // A full exchange first makes sure the server has taken up the connection before it is
    // stopped.
    EXPECT_EQ(idle.get("/a.txt").status, 200);
    m_server->stop(); // returns although the connection is still open
    EXPECT_TRUE(idle.closedByPeer());
}

TEST(DecodeRequestPath, DecodesAndRejects)
{
    // Three rules at once: the query is cut off, the double slash becomes one, and the final slash
    // stays.
    EXPECT_EQ(DecodeRequestPath("/a//b/?q"), "/a/b/");
    EXPECT_EQ(DecodeRequestPath("/a%20b"), "/a b");
    EXPECT_EQ(DecodeRequestPath("/"), "/");
    EXPECT_EQ(DecodeRequestPath("/a%2Fb"), "/a/b");
    // Dots are refused only as a whole segment; within a longer name they are ordinary characters.
    EXPECT_EQ(DecodeRequestPath("/..a/b.."), "/..a/b..");
    EXPECT_FALSE(DecodeRequestPath("/a/%2E%2E/b"));
    EXPECT_FALSE(DecodeRequestPath("http://host/a"));
    EXPECT_FALSE(DecodeRequestPath(""));
}

} // namespace

namespace {

// A paced response still arrives whole, with the same bytes.
TEST(ServeRate, PacedResponseArrivesWhole)
{
    kelra::test::TempDir dir;
    std::string content;
    // The repeating alphabet makes blocks sent out of order visible, which a run of one letter
    // would hide.
    for (int i = 0; i < 150000; ++i)
        content += static_cast<char>('a' + i % 26);
    dir.write("www/paced.bin", content);
    kelra::serve::ServeOptions o;
    o.mounts = {{"/", dir / "www"}};
    o.rateLimit = 200000;
    StaticServer server(o);
    server.start();
    Connection c(server.port());
    const auto r = c.get("/paced.bin");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, content);
}

} // namespace
