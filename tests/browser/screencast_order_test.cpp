// The screencast's captures and the view's size changes over a stand-in for the browser's
// protocol pipe: a capture in flight holds a resize back until it is answered. The browser
// puts back the device metrics it found when a capture began; a resize that reached it
// meanwhile was undone for good and the view never took its new size.
#include "CommandQueue.h"
#include "DevToolsConnection.h"
#include "Screencast.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace kelra::browser {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The browser's end of the pipe: records what is written, reads what the test answers.
class PipeStandIn : public ByteStream
{
public:
    std::size_t read(char* buffer, std::size_t size, std::string& why) override
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_interrupted || !m_toUs.empty(); });
        if (m_toUs.empty()) {
            why.clear();
            return 0;
        }
        const std::size_t n = std::min(size, m_toUs.size());
        m_toUs.copy(buffer, n);
        m_toUs.erase(0, n);
        return n;
    }
    bool writeAll(std::string_view bytes) override
    {
        std::lock_guard lock(m_mutex);
        m_fromUs.append(bytes);
        for (std::size_t end; (end = m_fromUs.find('\0')) != std::string::npos;) {
            m_written.push_back(Json::parse(m_fromUs.substr(0, end)));
            m_fromUs.erase(0, end + 1);
        }
        m_cv.notify_all();
        return !m_interrupted;
    }
    void interrupt() override
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = true;
        m_cv.notify_all();
    }

    // Waits until the nth message with this method was written; its id.
    std::int64_t waitFor(const std::string& method, int nth = 1)
    {
        std::unique_lock lock(m_mutex);
        std::int64_t id = 0;
        const bool seen = m_cv.wait_for(lock, 30s, [&] {
            int count = 0;
            for (const auto& m : m_written)
                if (m.value("method", "") == method && ++count == nth)
                    return (id = m.value("id", std::int64_t{0})), true;
            return false;
        });
        EXPECT_TRUE(seen) << method << " #" << nth << " never sent";
        return id;
    }
    std::vector<std::string> methods()
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& m : m_written)
            out.push_back(m.value("method", ""));
        return out;
    }
    void answer(std::int64_t id)
    {
        std::lock_guard lock(m_mutex);
        m_toUs += Json{{"id", id}, {"result", Json::object()}, {"sessionId", "S"}}.dump();
        m_toUs.push_back('\0');
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_toUs;
    std::string m_fromUs;
    std::vector<Json> m_written;
    bool m_interrupted = false;
};

class ImmediateUi : public kelra::UiQueue
{
public:
    void post(std::function<void()> work) override { work(); }
};

TEST(ScreencastOrder, ACaptureInFlightHoldsTheResizeBackUntilItIsAnswered)
{
    ImmediateUi ui;
    auto sink = std::make_shared<Sink>(ui, BrowserHandlers{});
    auto stream = std::make_unique<PipeStandIn>();
    PipeStandIn& browser = *stream;
    DevToolsConnection connection({}, {});
    connection.open(std::move(stream));
    auto queue = std::make_shared<CommandQueue>(connection);
    queue->open("S");
    auto screencast = std::make_shared<Screencast>(sink, connection, *queue);
    screencast->configure("png", 800, 500);
    screencast->open();

    // A resize, answered: once the screencast is quiet the pipeline captures the view.
    screencast->resize(1176, 671);
    for (const char* method :
         {"Emulation.setDeviceMetricsOverride", "Page.stopScreencast", "Page.startScreencast"})
        browser.answer(browser.waitFor(method));
    const std::int64_t capture = browser.waitFor("Page.captureScreenshot");

    // The window changes size while the capture is made.
    screencast->resize(800, 500);
    connection.send("Test.writtenInOrder"); // everything sent so far is written before it
    browser.waitFor("Test.writtenInOrder");
    auto sent = browser.methods();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Emulation.setDeviceMetricsOverride"), 1)
        << "the new size went out while the capture was in flight";

    browser.answer(capture);
    browser.waitFor("Emulation.setDeviceMetricsOverride", 2);

    screencast->stop();
    connection.stop();
}

} // namespace
} // namespace kelra::browser
