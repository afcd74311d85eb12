// The request's owner going away: a transfer that waits for bytes, and a list whose server
// never answers, are given up at once instead of at the stall timeout.

#include "kelra/net/CurlHttpClient.h"
#include "kelra/test/HttpServer.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using kelra::CurlHttpClient;
using kelra::CurlHttpClientOptions;
using kelra::HttpError;
using kelra::test::HttpResponse;
using kelra::test::HttpServer;

namespace {

struct NoEvents : kelra::TransferEvents
{
    void workBegin(std::int64_t) override {}
    void work(std::int64_t) override {}
    void workEnd() override {}
};

// Raises the stop once the first bytes arrived; the server then sends nothing more.
struct StoppingSink : kelra::ByteSink
{
    std::atomic<bool>& stop;
    std::size_t received = 0;
    explicit StoppingSink(std::atomic<bool>& s) : stop(s) {}
    void write(std::span<const std::byte> bytes) override
    {
        received += bytes.size();
        stop = true;
    }
};

CurlHttpClientOptions StopOptions(std::atomic<bool>& stop)
{
    CurlHttpClientOptions options;
    // Only the stop can end these transfers within the test's time.
    options.stallTime = std::chrono::seconds(3600);
    options.stopRequested = [&stop] { return stop.load(); };
    return options;
}

TEST(CurlHttpClientStop, AStalledDownloadEndsOnceTheStopIsRequested)
{
    HttpServer server;
    server.route("/big", HttpResponse::generated(1 << 20).stallAfter(4096));
    std::atomic<bool> stop{false};
    CurlHttpClient http(StopOptions(stop));
    StoppingSink sink(stop);
    NoEvents events;
    EXPECT_THROW(http.download(server.url("/big"), {}, sink, events), HttpError);
    EXPECT_GT(sink.received, 0u);
    EXPECT_LE(sink.received, 4096u);
}

TEST(CurlHttpClientStop, AListWaitingForItsAnswerEndsOnceTheStopIsRequested)
{
    HttpServer server;
    server.route("/list", HttpResponse::text("1").noResponse());
    std::atomic<bool> stop{false};
    CurlHttpClient http(StopOptions(stop));
    std::thread stopper([&] {
        server.waitForRequests(1, std::chrono::seconds(60));
        stop = true;
    });
    EXPECT_THROW(http.fetchText(server.url("/list"), {}), HttpError);
    stopper.join();
}

TEST(CurlHttpClientStop, NeverRaisedChangesNothing)
{
    HttpServer server;
    server.route("/list", HttpResponse::text("1"));
    std::atomic<bool> stop{false};
    CurlHttpClient http(StopOptions(stop));
    EXPECT_EQ(http.fetchText(server.url("/list"), {}), "1");
}

} // namespace
