// The libcurl adapter against the loopback server: what it sends, which answers it accepts,
// how it fails, and the order of its transfer events.

#include "kelra/net/CurlHttpClient.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/Ports.h"
#include "kelra/test/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kelra::CurlHttpClient;
using kelra::CurlHttpClientOptions;
using kelra::HttpError;
using kelra::HttpHeaders;
using kelra::test::GeneratedBody;
using kelra::test::HttpResponse;
using kelra::test::HttpServer;

namespace {

const std::string kBrowserAgent = "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:12.0) Gecko/20100101 "
                                  "Firefox/12.0";
const std::string kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

CurlHttpClientOptions QuickOptions()
{
    CurlHttpClientOptions o;
    o.connectTimeout = std::chrono::seconds(10);
    o.stallTime = std::chrono::seconds(2);
    return o;
}

struct StringSink : kelra::ByteSink
{
    std::string data;
    std::optional<std::size_t> throwAfter; // throws once this many bytes arrived
    void write(std::span<const std::byte> bytes) override
    {
        data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (throwAfter && data.size() >= *throwAfter)
            throw std::runtime_error("disk full");
    }
};

// Records every event as it arrives, and the thread it arrived on.
struct EventLog : kelra::TransferEvents
{
    std::vector<std::string> kinds;
    std::optional<std::int64_t> expected;
    std::vector<std::int64_t> progress;
    std::vector<std::thread::id> threads;

    void workBegin(std::int64_t e) override
    {
        kinds.push_back("begin");
        expected = e;
        threads.push_back(std::this_thread::get_id());
    }
    void work(std::int64_t received) override
    {
        if (kinds.empty() || kinds.back() != "work")
            kinds.push_back("work");
        progress.push_back(received);
        threads.push_back(std::this_thread::get_id());
    }
    void workEnd() override
    {
        kinds.push_back("end");
        threads.push_back(std::this_thread::get_id());
    }
};

} // namespace

TEST(CurlHttpClient, SendsExactlyTheHeadersItIsGiven)
{
    struct Case
    {
        const char* name;
        bool download;
        std::string defaultAgent;
        HttpHeaders given;
        // header -> value sent exactly once; nullopt: not sent at all
        std::vector<std::pair<std::string, std::optional<std::string>>> expected;
    };
    const std::vector<Case> cases = {
        {"list with browser agent",
         false,
         "",
         {{"Pragma", "no-cache"}, {"Cache-Control", "no-cache"}, {"User-Agent", kBrowserAgent}},
         {{"Pragma", "no-cache"},
          {"Cache-Control", "no-cache"},
          {"User-Agent", kBrowserAgent},
          {"Cookie", std::nullopt},
          {"Range", std::nullopt}}},
        {"list without agent and no default",
         false,
         "",
         {{"Pragma", "no-cache"}, {"Cache-Control", "no-cache"}},
         {{"User-Agent", std::nullopt}, {"Pragma", "no-cache"}}},
        {"default agent used when none given",
         false,
         "kelra-test/1",
         {{"Pragma", "no-cache"}},
         {{"User-Agent", "kelra-test/1"}}},
        {"given agent wins over the default",
         true,
         "kelra-test/1",
         {{"User-Agent", kBrowserAgent}},
         {{"User-Agent", kBrowserAgent}}},
        {"download headers",
         true,
         "",
         {{"Accept", kAccept},
          {"Cache-Control", "no-cache"},
          {"Pragma", "no-cache"},
          {"User-Agent", kBrowserAgent}},
         {{"Accept", kAccept},
          {"Cache-Control", "no-cache"},
          {"Pragma", "no-cache"},
          {"User-Agent", kBrowserAgent},
          {"Range", std::nullopt},
          {"Cookie", std::nullopt},
          {"Accept-Encoding", std::nullopt}}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        server.route("/inc/list.ini", HttpResponse::text("1"));
        auto options = QuickOptions();
        options.userAgent = c.defaultAgent;
        CurlHttpClient client(options);
        const std::string target = "/inc/list.ini?v=15122026114300";
        if (c.download) {
            StringSink sink;
            EventLog events;
            client.download(server.url(target), c.given, sink, events);
        } else {
            EXPECT_EQ(client.fetchText(server.url(target), c.given), "1");
        }
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].version, "HTTP/1.1");
        EXPECT_EQ(requests[0].target, target);
        for (const auto& [name, value] : c.expected) {
            if (value) {
                EXPECT_EQ(requests[0].headerCount(name), 1u) << name;
                EXPECT_EQ(requests[0].header(name), value) << name;
            } else {
                EXPECT_EQ(requests[0].headerCount(name), 0u) << name;
            }
        }
    }
}

TEST(CurlHttpClient, CookiesAreNeverSentBack)
{
    HttpServer server;
    server.route("/a", HttpResponse::text("a").header("Set-Cookie", "session=1; Path=/"));
    CurlHttpClient client(QuickOptions());
    for (int i = 0; i < 2; ++i) {
        StringSink sink;
        EventLog events;
        client.download(server.url("/a"), {}, sink, events);
        client.fetchText(server.url("/a"), {});
    }
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.header("Cookie")) << r.target;
}

TEST(CurlHttpClient, OnlySuccessAnswersAreAccepted)
{
    struct Case
    {
        HttpResponse response;
        bool ok;
    };
    const std::vector<Case> cases = {
        {HttpResponse::text("fine"), true},
        {HttpResponse::text("", 204), true},
        {HttpResponse::withStatus(404), false},
        {HttpResponse::withStatus(500), false},
        {HttpResponse::withStatus(503), false},
        {HttpResponse::redirect("/target"), false},
        {HttpResponse::redirect("/target", 301), false},
        {HttpResponse::redirect("/target", 307), false},
        {HttpResponse::withStatus(304), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.response.status);
        HttpServer server;
        server.route("/file", c.response);
        server.route("/target", HttpResponse::text("redirected body"));
        CurlHttpClient client(QuickOptions());

        if (c.ok) {
            EXPECT_EQ(client.fetchText(server.url("/file"), {}), c.response.body);
        } else {
            EXPECT_THROW(client.fetchText(server.url("/file"), {}), HttpError);
        }

        StringSink sink;
        EventLog events;
        if (c.ok) {
            client.download(server.url("/file"), {}, sink, events);
            EXPECT_EQ(sink.data, c.response.body);
            EXPECT_EQ(events.kinds.front(), "begin");
            EXPECT_EQ(events.kinds.back(), "end");
        } else {
            EXPECT_THROW(client.download(server.url("/file"), {}, sink, events), HttpError);
            EXPECT_EQ(sink.data, ""); // an error page never reaches the file
            EXPECT_TRUE(events.kinds.empty());
        }
        EXPECT_TRUE(server.requestsFor("/target").empty()); // redirects are not followed
    }
}

TEST(CurlHttpClient, BrokenTransfersFailWithTheEventsClosed)
{
    struct Case
    {
        const char* name;
        HttpResponse response;
        std::int64_t announced;      // what workBegin must report
        std::int64_t maxDelivered;   // the sink never sees more than this
        std::int64_t exactDelivered; // -1: anything up to maxDelivered
    };
    const std::int64_t size = 4 << 20;
    const std::vector<Case> cases = {
        {"reset mid-body", HttpResponse::generated(size).resetAfter(1 << 20), size, 1 << 20, -1},
        {"body shorter than announced", HttpResponse::generated(size).shortBody(300000), size,
         300000, 300000},
        {"server stops sending", HttpResponse::generated(size).stallAfter(200000), size, 200000,
         200000},
        {"short body over 4 GiB announced", HttpResponse::generated(5LL << 30).shortBody(1 << 20),
         5LL << 30, 1 << 20, 1 << 20},
        // A byte a second keeps every per-byte timer happy; only the rate gives it away.
        {"server drips a byte a second", HttpResponse::generated(size).dripAfter(200000), size,
         200000 + 10, -1},
        {"server drips ten bytes a second",
         HttpResponse::generated(size).dripAfter(200000, std::chrono::milliseconds(100)), size,
         200000 + 100, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        server.route("/big.zul", c.response);
        CurlHttpClient client(QuickOptions());
        StringSink sink;
        EventLog events;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(client.download(server.url("/big.zul"), {}, sink, events), HttpError);
        // The stall timeout is 2 s; anything far beyond means it did not work.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

        ASSERT_FALSE(events.kinds.empty());
        EXPECT_EQ(events.kinds.front(), "begin");
        EXPECT_EQ(events.kinds.back(), "end");
        EXPECT_EQ(events.expected, c.announced);
        EXPECT_LE(static_cast<std::int64_t>(sink.data.size()), c.maxDelivered);
        if (c.exactDelivered >= 0) {
            EXPECT_EQ(static_cast<std::int64_t>(sink.data.size()), c.exactDelivered);
        }
        EXPECT_EQ(sink.data, GeneratedBody(static_cast<std::int64_t>(sink.data.size())));
        if (!events.progress.empty()) {
            EXPECT_EQ(events.progress.back(), static_cast<std::int64_t>(sink.data.size()));
        }
    }
}

TEST(CurlHttpClient, ListRequestsFailOnEveryFault)
{
    struct Case
    {
        const char* name;
        HttpResponse response;
        const char* why; // part of the failure's text, or null
    };
    const std::int64_t limit = 64 * 1024;
    const std::vector<Case> cases = {
        {"reset", HttpResponse::generated(100000).resetAfter(10), nullptr},
        {"short", HttpResponse::generated(100000).shortBody(10), nullptr},
        {"stall", HttpResponse::generated(60000).stallAfter(10), "stalled"},
        {"no answer at all", HttpResponse::text("1").noResponse(), "stalled"},
        {"drips a byte a second", HttpResponse::generated(60000).dripAfter(0), "stalled"},
        {"drips ten bytes a second",
         HttpResponse::generated(60000).dripAfter(0, std::chrono::milliseconds(100)), "stalled"},
        {"over the limit, announced", HttpResponse::generated(limit + 1), "list body over"},
        {"over the limit, not announced", HttpResponse::generated(limit + 1).withoutContentLength(),
         "list body over"},
        {"endless, not announced", HttpResponse::generated(1LL << 40).withoutContentLength(),
         "list body over"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        server.route("/active.ini", c.response);
        auto options = QuickOptions();
        options.maxTextBytes = limit;
        CurlHttpClient client(options);
        try {
            client.fetchText(server.url("/active.ini"), {});
            ADD_FAILURE() << "the request succeeded";
        } catch (const HttpError& e) {
            if (c.why) {
                EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            }
        }
    }
}

TEST(CurlHttpClient, TheListLimitLetsAListOfItsSizeAndAnyDownloadThrough)
{
    const std::int64_t limit = 64 * 1024;
    HttpServer server;
    const std::string list(static_cast<std::size_t>(limit), 'a');
    server.route("/announced", HttpResponse::text(list));
    server.route("/unannounced", HttpResponse::text(list).withoutContentLength());
    server.route("/file", HttpResponse::generated(limit * 4));
    auto options = QuickOptions();
    options.maxTextBytes = limit;
    CurlHttpClient client(options);
    EXPECT_EQ(client.fetchText(server.url("/announced"), {}), list);
    EXPECT_EQ(client.fetchText(server.url("/unannounced"), {}), list);
    StringSink sink;
    EventLog events;
    client.download(server.url("/file"), {}, sink, events);
    EXPECT_EQ(sink.data, GeneratedBody(limit * 4));
    EXPECT_EQ(CurlHttpClientOptions().maxTextBytes, 64 << 20);
}

TEST(CurlHttpClient, UnreachableServersAndForeignSchemesFail)
{
    const kelra::test::ClosedPort closed; // refuses connections while it is held
    CurlHttpClient client(QuickOptions());
    EXPECT_THROW(client.fetchText(closed.url("/active.ini"), {}), HttpError);
    // Download URLs come from the server's lists: no scheme but http and https is spoken.
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(client.fetchText(url, {}), HttpError);
        StringSink sink;
        EventLog events;
        EXPECT_THROW(client.download(url, {}, sink, events), HttpError);
        EXPECT_EQ(sink.data, "");
    }
}

TEST(CurlHttpClient, EventsComeInOrderOnTheCallersThreadWithSixtyFourBitCounts)
{
    HttpServer server;
    const std::int64_t size = 3 * 1024 * 1024 + 17;
    server.route("/data.bin", HttpResponse::generated(size));
    server.route("/nolength.bin", HttpResponse::generated(100000).withoutContentLength());
    server.route("/empty.bin", HttpResponse::text(""));
    CurlHttpClient client(QuickOptions());

    StringSink sink;
    EventLog events;
    client.download(server.url("/data.bin"), {}, sink, events);
    EXPECT_EQ(events.kinds, (std::vector<std::string>{"begin", "work", "end"}));
    EXPECT_EQ(events.expected, size);
    EXPECT_TRUE(std::is_sorted(events.progress.begin(), events.progress.end()));
    EXPECT_EQ(events.progress.back(), size);
    EXPECT_TRUE(sink.data == GeneratedBody(size));
    for (const auto& id : events.threads)
        EXPECT_EQ(id, std::this_thread::get_id());

    StringSink sink2;
    EventLog events2;
    client.download(server.url("/nolength.bin"), {}, sink2, events2);
    EXPECT_EQ(events2.expected, 0); // none announced
    EXPECT_EQ(events2.kinds, (std::vector<std::string>{"begin", "work", "end"}));
    EXPECT_EQ(events2.progress.back(), 100000);
    EXPECT_TRUE(sink2.data == GeneratedBody(100000));

    StringSink sink3;
    EventLog events3;
    client.download(server.url("/empty.bin"), {}, sink3, events3);
    EXPECT_EQ(events3.kinds, (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(events3.expected, 0);
}

TEST(CurlHttpClient, ASinkThatThrowsAbortsTheTransferWithItsMessage)
{
    HttpServer server;
    server.route("/data.bin", HttpResponse::generated(8 << 20));
    server.route("/next.bin", HttpResponse::text("next"));
    CurlHttpClient client(QuickOptions());

    StringSink sink;
    sink.throwAfter = 1;
    EventLog events;
    try {
        client.download(server.url("/data.bin"), {}, sink, events);
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find("disk full"), std::string::npos) << e.what();
    }
    EXPECT_LT(sink.data.size(), std::size_t{8 << 20});
    EXPECT_EQ(events.kinds.back(), "end");

    // The client is still usable afterwards.
    StringSink next;
    EventLog nextEvents;
    client.download(server.url("/next.bin"), {}, next, nextEvents);
    EXPECT_EQ(next.data, "next");
}

TEST(CurlHttpClient, DownloadsShareOneConnectionAndListsEachOpenTheirOwn)
{
    HttpServer server;
    server.route("/a.bin", HttpResponse::generated(200000));
    server.route("/b.bin", HttpResponse::text("b"));
    server.route("/files.ini", HttpResponse::text("list"));
    CurlHttpClient client(QuickOptions());

    for (const char* path : {"/a.bin", "/b.bin", "/a.bin", "/b.bin"}) {
        StringSink sink;
        EventLog events;
        client.download(server.url(path), {{"Pragma", "no-cache"}}, sink, events);
        client.fetchText(server.url("/files.ini"), {});
    }
    std::vector<std::uint64_t> downloadConnections, listConnections;
    for (const auto& r : server.requests())
        (r.path == "/files.ini" ? listConnections : downloadConnections).push_back(r.connection);
    ASSERT_EQ(downloadConnections.size(), 4u);
    ASSERT_EQ(listConnections.size(), 4u);
    for (auto id : downloadConnections)
        EXPECT_EQ(id, downloadConnections.front());
    std::sort(listConnections.begin(), listConnections.end());
    EXPECT_EQ(std::unique(listConnections.begin(), listConnections.end()), listConnections.end());
    for (auto id : listConnections)
        EXPECT_NE(id, downloadConnections.front());
}

TEST(CurlHttpClient, DownloadsAtOnceEachHaveAConnectionKeptForTheNext)
{
    // The first answer is held back until the second request arrived, so both are open at once.
    HttpServer server;
    std::atomic<int> arrived{0};
    server.route("/slow.bin", [&](const kelra::test::RecordedRequest&) {
        ++arrived;
        for (int i = 0; i < 400 && arrived < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return HttpResponse::generated(100000);
    });
    server.route("/fast.bin", [&](const kelra::test::RecordedRequest&) {
        ++arrived;
        return HttpResponse::generated(50000);
    });
    CurlHttpClient client(QuickOptions());
    StringSink slowSink, fastSink;
    std::thread slow([&] {
        EventLog events;
        client.download(server.url("/slow.bin"), {}, slowSink, events);
    });
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
    EventLog events;
    client.download(server.url("/fast.bin"), {}, fastSink, events);
    slow.join();
    EXPECT_EQ(slowSink.data, kelra::test::GeneratedBody(100000));
    EXPECT_EQ(fastSink.data, kelra::test::GeneratedBody(50000));

    // Both connections stay open for later downloads: the next two reuse them.
    for (int i = 0; i < 2; ++i) {
        StringSink sink;
        client.download(server.url("/fast.bin"), {}, sink, events);
    }
    EXPECT_EQ(server.connectionsAccepted(), 2u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[0].connection, requests[1].connection);
}

TEST(CurlHttpClient, BodiesAreDecodedFromUtf8OrWindows1252)
{
    struct Case
    {
        std::string body;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"V=2.0.1\r\n", "V=2.0.1\r\n"},
        {"Vers\xc3\xa3o a\xc3\xa7\xc3\xa3o \xe2\x82\xac",
         "Vers\xc3\xa3o a\xc3\xa7\xc3\xa3o \xe2\x82\xac"},
        {"Vers\xe3o a\xe7\xe3o \x80", "Vers\xc3\xa3o a\xc3\xa7\xc3\xa3o \xe2\x82\xac"},
        {"mixed \xc3\xa3 and \xe3", "mixed \xc3\x83\xc2\xa3 and \xc3\xa3"},
    };
    HttpServer server;
    CurlHttpClient client(QuickOptions());
    for (const auto& c : cases) {
        server.route("/current_version.ini", HttpResponse::text(c.body));
        EXPECT_EQ(client.fetchText(server.url("/current_version.ini"), {}), c.text);
    }
}

TEST(CurlHttpClient, ListRequestsMayRunOnSeveralThreadsWhileADownloadRuns)
{
    HttpServer server;
    server.route("/files.ini", HttpResponse::text("list"));
    server.route("/big.bin", HttpResponse::generated(16 << 20));
    // What is shown is that the threads share the client safely, not how fast they are served:
    // on a loaded machine (under ThreadSanitizer) a list request may wait seconds for its
    // four bytes, which the quick stall window would take for a stall.
    auto options = QuickOptions();
    options.stallTime = std::chrono::seconds(3600);
    CurlHttpClient client(options);

    std::thread downloader([&] {
        StringSink sink;
        EventLog events;
        client.download(server.url("/big.bin"), {}, sink, events);
        EXPECT_EQ(sink.data.size(), std::size_t{16 << 20});
    });
    std::vector<std::thread> listers;
    std::atomic<int> good{0};
    for (int t = 0; t < 3; ++t)
        listers.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (client.fetchText(server.url("/files.ini"), {}) == "list")
                    ++good;
        });
    for (auto& t : listers)
        t.join();
    downloader.join();
    EXPECT_EQ(good.load(), 30);
}

namespace {

// `openssl s_server` with a self-signed certificate for 127.0.0.1, on a free port.
class SelfSignedTlsServer
{
public:
    explicit SelfSignedTlsServer(const kelra::test::TempDir& dir)
    {
        const std::string cert = (dir / "cert.pem").string();
        const std::string key = (dir / "key.pem").string();
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key +
                                 " -out " + cert +
                                 " -subj /CN=127.0.0.1 -days 2 -addext subjectAltName=IP:127.0.0.1"
                                 " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
            throw std::runtime_error("openssl req failed");
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                     cert.c_str(), "-key", key.c_str(), "-www", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        char c;
        // Waits for "ACCEPT <address>:<port>", but never forever.
        pollfd ready{out[0], POLLIN, 0};
        while (text.find('\n', text.find("ACCEPT")) == std::string::npos &&
               ::poll(&ready, 1, 20000) == 1 && ::read(out[0], &c, 1) == 1)
            text += c;
        m_output = out[0];
        const auto colon = text.rfind(':');
        if (text.find("ACCEPT") == std::string::npos || colon == std::string::npos)
            throw std::runtime_error("s_server did not start: " + text);
        m_port = std::stoi(text.substr(colon + 1));
    }
    ~SelfSignedTlsServer()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        ::close(m_output);
    }
    SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
    SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    int m_port = 0;
};

} // namespace

TEST(CurlHttpClient, HttpsCertificatesAreVerified)
{
    kelra::test::TempDir dir;
    SelfSignedTlsServer server(dir);
    CurlHttpClient client(QuickOptions());
    for (bool download : {false, true}) {
        SCOPED_TRACE(download);
        try {
            if (download) {
                StringSink sink;
                EventLog events;
                client.download(server.url(), {}, sink, events);
                EXPECT_EQ(sink.data, "");
            } else {
                client.fetchText(server.url(), {});
            }
            ADD_FAILURE() << "a self-signed certificate was accepted";
        } catch (const HttpError& e) {
            EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
        }
    }
}
