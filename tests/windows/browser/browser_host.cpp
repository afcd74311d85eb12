// A stand-in launcher for the kill test: deploys the runtime into argv[1], starts the browser
// argv[2] on a page, prints "ready <the browser's pid>" once the page has loaded, then waits
// to be killed.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <kelra/browser/BrowserRuntime.h>
#include <kelra/browser/OffscreenBrowser.h>
#include <kelra/common/Text.h>
#include <mutex>

namespace {

// The load handler is built before the browser exists, so it reaches it through this pointer; main
// sets it before start(), ahead of the page load that triggers the handler.
kelra::browser::OffscreenBrowser* g_browser = nullptr;

class Queue : public kelra::UiQueue
{
public:
    void post(std::function<void()> work) override
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
        m_cv.notify_all();
    }
    // Never returns, so main's locals are never destroyed: the process goes away without the
    // browser object's destructor having run, which is the case the kill test needs.
    [[noreturn]] void run()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return !m_work.empty(); });
                // The task is moved out and called after the lock is released, so it may itself
                // call post() without deadlocking on m_mutex.
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const auto runtime = kelra::PathFromUtf8(argv[1]);
    kelra::DeployBrowserRuntime(runtime);
    Queue queue;
    kelra::browser::BrowserHandlers handlers;
    handlers.onLoadEnd = [](const std::string&, bool isMain, int) {
        if (isMain) {
            std::printf("ready %d\n", g_browser->browserProcessId());
            // Stdout is a pipe under the test and therefore buffered; without the flush the line
            // would stay in this process while the test waits for it.
            std::fflush(stdout);
        }
    };
    handlers.onFailure = [](const std::string& cause) {
        std::printf("failed %s\n", cause.c_str());
        std::fflush(stdout);
    };
    kelra::browser::OffscreenBrowser browser(queue, handlers);
    g_browser = &browser;
    kelra::browser::BrowserSettings settings;
    settings.browserPath = kelra::PathFromUtf8(argv[2]);
    settings.url = "http://127.0.0.1:9/page.html";
    settings.runtimeFolder = runtime / "launcher";
    browser.start(settings);
    // Work posted to the queue, by whichever thread, runs here on the main thread.
    queue.run();
}
