// A stand-in launcher for the process tests: deploys the runtime into argv[1], starts a browser
// on argv[2], prints "ready" once the page has loaded, then waits to be killed.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <kelra/browser/BrowserRuntime.h>
#include <kelra/browser/OffscreenBrowser.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Keeps one browser running in a bare process, with the main thread as its UI thread. main sets up
// the handlers, starts the browser and then enters run(), which takes posted work off the queue in
// posting order and never returns, so the browser and the handlers live until the process ends.
// The mutex guards only the queue.
class Queue : public kelra::UiQueue
{
public:
    void post(std::function<void()> work) override
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
        m_cv.notify_all();
    }
    [[noreturn]] void run()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return !m_work.empty(); });
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            // Called with the lock released, so work that posts more work does not deadlock on
            // m_mutex.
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
    kelra::DeployBrowserRuntime(argv[1]);
    Queue queue;
    kelra::browser::BrowserHandlers handlers;
    handlers.onLoadEnd = [](const std::string&, bool isMain, int) {
        if (isMain) {
            std::printf("ready\n");
            // Output to a pipe is buffered in full, so without the flush a parent waiting for this
            // line would not see it.
            std::fflush(stdout);
        }
    };
    handlers.onFailure = [](const std::string& cause) {
        std::printf("failed %s\n", cause.c_str());
        std::fflush(stdout);
    };
    kelra::browser::OffscreenBrowser browser(queue, handlers);
    kelra::browser::BrowserSettings settings;
    settings.url = argv[2];
    settings.runtimeFolder = std::filesystem::path(argv[1]) / "launcher";
    browser.start(settings);
    queue.run();
}
