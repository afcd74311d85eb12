// What the libcurl adapter reports of an answer's head before its body: the status and the
// headers a continued download acts on, for every status, and a transfer given up there.

#include "kelra/net/CurlHttpClient.h"
#include "kelra/test/HttpServer.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using kelra::CurlHttpClient;
using kelra::HttpError;
using kelra::HttpResponseHead;
using kelra::test::HttpResponse;
using kelra::test::HttpServer;

namespace {

// Downloads from a loopback server through the libcurl client and checks what the caller's event
// object was told, and in which order. HeadLog records the calls in kinds and keeps the last head
// and announced size, while Bytes gathers the body. Each case builds its own server, client and
// recorders, so nothing carries over between rows. The first test compares the report with the
// response the server was given to send. The second announces sizes that its three-byte body never
// reaches, so the head is checked although the transfer fails.
struct HeadLog : kelra::TransferEvents
{
    std::vector<std::string> kinds;
    HttpResponseHead head;
    std::int64_t expected = -1;
    bool refuse = false;

    void responded(const HttpResponseHead& h) override
    {
        // Recorded before the throw below, so a refused answer still leaves its kind and its head
        // to compare.
        kinds.push_back("responded");
        head = h;
        if (refuse)
            throw std::runtime_error("not this answer");
    }
    void workBegin(std::int64_t e) override
    {
        kinds.push_back("begin");
        expected = e;
    }
    void work(std::int64_t) override
    {
        // A body may arrive in several pieces, so a run of work calls counts as one entry. back()
        // needs an earlier entry, which responded or workBegin leaves.
        if (kinds.back() != "work")
            kinds.push_back("work");
    }
    void workEnd() override { kinds.push_back("end"); }
};

struct Bytes : kelra::ByteSink
{
    std::string data;
    void write(std::span<const std::byte> bytes) override
    {
        data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

} // namespace

TEST(CurlResponseHead, EveryFinalAnswerIsReportedBeforeItsBody)
{
    struct Case
    {
        const char* name;
        HttpResponse response;
        bool refuse;
        bool succeeds;
        std::vector<std::string> kinds;
        std::string body;
    };
    const Case cases[] = {
        {"whole file",
         HttpResponse::text("abcdef")
             .header("ETag", "\"e1\"")
             .header("Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"),
         false,
         true,
         {"responded", "begin", "work", "end"},
         "abcdef"},
        {"a range",
         HttpResponse::text("def", 206)
             .header("Content-Range", "bytes 3-5/6")
             .header("ETag", "W/\"w\""),
         false,
         true,
         {"responded", "begin", "work", "end"},
         "def"},
        {"an error", HttpResponse::text("gone", 404), false, false, {"responded"}, ""},
        {"given up at the head",
         HttpResponse::text("abcdef").header("ETag", "\"e1\""),
         true,
         false,
         {"responded"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        server.route("/f", c.response);
        CurlHttpClient http;
        HeadLog events;
        events.refuse = c.refuse;
        Bytes sink;
        // The 404 and the refusal must both surface as HttpError, so the runtime_error thrown in
        // responded may not reach the caller unchanged.
        if (c.succeeds)
            EXPECT_NO_THROW(http.download(server.url("/f"), {}, sink, events));
        else
            EXPECT_THROW(http.download(server.url("/f"), {}, sink, events), HttpError);
        EXPECT_EQ(events.kinds, c.kinds);
        EXPECT_EQ(sink.data, c.body);
        EXPECT_EQ(events.head.status, c.response.status);
        // Holds for the failed rows too: the 404 reports 4 for "gone" though no byte of it reaches
        // the sink.
        EXPECT_EQ(events.head.contentLength, static_cast<std::int64_t>(c.response.body.size()));
        // Gives the value the route was set up with, or an empty string, so a header that was not
        // sent must be reported as empty. Names are compared exactly here and need the table's
        // spelling.
        const auto sent = [&](const char* name) {
            for (const auto& [key, value] : c.response.headers)
                if (key == name)
                    return value;
            return std::string();
        };
        EXPECT_EQ(events.head.etag, sent("ETag"));
        EXPECT_EQ(events.head.lastModified, sent("Last-Modified"));
        EXPECT_EQ(events.head.contentRange, sent("Content-Range"));
    }
}

// Sizes and ranges past what 32 bits hold reach the engine whole: the shipped Windows build is
// 32-bit, where size_t and long stop at 4 GiB and 2 GiB (the i386 build runs these rows there).
TEST(CurlResponseHead, SizesPastThirtyTwoBitsArriveWhole)
{
    struct Case
    {
        const char* name;
        int status;
        std::int64_t length;
        std::string range;
    };
    // The range row's length is its span: 6442450944 - 4294967296 + 1 = 2147483649. The last row
    // is 2^53 + 1, which a double would round to 9007199254740992.
    const Case cases[] = {
        {"2 GiB, past a 32-bit long", 200, 2147483648LL, ""},
        {"4 GiB, past a 32-bit size_t", 200, 4294967296LL, ""},
        {"a range that starts past 4 GiB", 206, 2147483649LL,
         "bytes 4294967296-6442450944/6442450945"},
        {"past 2^53", 200, 9007199254740993LL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        // The announced length alone: a few bytes follow, then the server closes.
        auto response = HttpResponse::text("abc", c.status)
                            .withoutContentLength()
                            .header("Content-Length", std::to_string(c.length));
        if (!c.range.empty())
            response.header("Content-Range", c.range);
        server.route("/f", response);
        CurlHttpClient http;
        EXPECT_EQ(http.announcedSize(server.url("/f"), {}), c.length);

        HeadLog events;
        Bytes sink;
        // Three bytes and then a close fall short of the announced length, so the download must
        // fail, but the events before that already carry the full numbers.
        EXPECT_THROW(http.download(server.url("/f"), {}, sink, events), HttpError);
        EXPECT_EQ(events.head.contentLength, c.length);
        EXPECT_EQ(events.head.contentRange, c.range);
        EXPECT_EQ(events.expected, c.length);
    }
}
