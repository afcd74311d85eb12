#pragma once
// A real browser on a page served from loopback, with its notifications recorded.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <kelra/browser/BrowserRuntime.h>
#include <kelra/browser/OffscreenBrowser.h>
#include <kelra/core/UiQueue.h>
#include <kelra/test/HttpServer.h>
#include <kelra/test/TempDir.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelra::browser::test {

using namespace std::chrono_literals;

// Stands in for the window's user-interface thread: one thread running posted work in order.
class ThreadUiQueue : public kelra::UiQueue
{
public:
    ThreadUiQueue();
    ~ThreadUiQueue() override;
    void post(std::function<void()> work) override;
    // Runs work on the queue's thread and waits for it.
    void runAndWait(std::function<void()> work);
    bool onQueueThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;
    bool m_stop = false;
    std::thread m_thread;
};

struct PaintRecord
{
    int width = 0;
    int height = 0;
    std::vector<Rect> dirty;
    std::vector<std::uint8_t> pixels;
};

struct LoadRecord
{
    std::string frameId;
    bool isMain = false;
    int httpStatus = 0;
};

struct DialogRecord
{
    JsDialog dialog;
    DialogAnswer answer;
};

// Everything the browser told the window, in order. Each handler also checks that it runs on
// the queue's thread.
class Recorder
{
public:
    explicit Recorder(ThreadUiQueue& ui) : m_ui(ui) {}
    BrowserHandlers handlers();

    // Waits (polling the record under its lock) until pred holds; false on timeout.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 60s);

    std::optional<DialogRecord> waitDialog(std::chrono::milliseconds timeout = 60s);
    std::vector<PaintRecord> paints();
    std::size_t paintCount();
    std::vector<CursorType> cursors();
    std::vector<std::string> failures();
    int mainLoadEnds();
    std::vector<LoadRecord> loads();
    bool wrongThread() const { return m_wrongThread; }

    // The view as the window keeps it: every paint's dirty rectangles copied in.
    std::vector<std::uint8_t> backBuffer(int& width, int& height);

    std::mutex mutex;

private:
    void note();
    ThreadUiQueue& m_ui;
    std::condition_variable m_cv;
    std::vector<PaintRecord> m_paints;
    std::vector<std::uint8_t> m_back;
    int m_backWidth = 0, m_backHeight = 0;
    std::deque<DialogRecord> m_dialogs;
    std::vector<CursorType> m_cursors;
    std::vector<std::string> m_failures;
    int m_mainLoadEnds = 0;
    std::vector<LoadRecord> m_loads;
    bool m_wrongThread = false;
    bool m_keepPixels = true;
};

// A server, a deployed runtime folder, a profile folder, a browser and its recorder.
class BrowserTest : public ::testing::Test
{
protected:
    void TearDown() override;

    // Starts the browser on server.url(path) and waits for the main frame's load end.
    void startOn(const std::string& path, int width = 1176, int height = 671);
    // Runs code in the page and waits until the page fetched /report (code must make it do so,
    // e.g. through report(expression)); returns the request's query text.
    std::string reportOf(const std::string& expression);
    // Waits for a request to path; returns its query (after '?'), decoded.
    std::optional<std::string> waitRequest(const std::string& path, std::size_t count = 1,
                                           std::chrono::milliseconds timeout = 60s);

    kelra::test::HttpServer server;
    kelra::test::TempDir dir;
    ThreadUiQueue ui;
    Recorder recorder{ui};
    std::unique_ptr<OffscreenBrowser> browser;
};

using kelra::test::UrlDecode;
// Pids of every live descendant of pid (not zombies).
std::set<int> Descendants(int pid);
bool ProcessAlive(int pid); // exists and is not a zombie

} // namespace kelra::browser::test
