#pragma once
// What the Windows browser suites share: a UI thread, a recorder of the adapter's
// notifications, a scratch folder, and the stand-in browser's whereabouts and log.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <kelra/browser/OffscreenBrowser.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelra::browser::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A UiQueue served by a thread of its own, stopped and joined by the destructor.
class ThreadUiQueue : public kelra::UiQueue
{
public:
    ThreadUiQueue();
    ~ThreadUiQueue() override;
    void post(std::function<void()> work) override;
    // Runs work on the queue's thread and returns once it has run.
    void runAndWait(std::function<void()> work);
    bool onThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;
    bool m_stop = false;
    std::thread m_thread;
};

struct Paint
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
    std::vector<Rect> dirty;
    // The pixel at x, y as B, G, R, A.
    std::uint32_t pixel(int x, int y) const;
};

class Recorder
{
public:
    explicit Recorder(ThreadUiQueue& ui) : m_ui(ui) {}
    BrowserHandlers handlers();
    // Waits until done() holds (checked under the recorder's lock) or the time is up.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s);

    std::vector<Paint> paints;
    std::vector<std::pair<JsDialog, DialogAnswer>> dialogs;
    std::vector<CursorType> cursors;
    std::vector<std::string> failures;
    int mainLoadEnds = 0;
    bool wrongThread = false;

private:
    void record(const std::function<void()>& change);

    ThreadUiQueue& m_ui;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// A folder of its own under the temp folder, removed at the end.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const fs::path& path() const { return m_path; }
    fs::path operator/(const fs::path& p) const { return m_path / p; }

private:
    fs::path m_path;
};

// An environment variable set for one scope (the stand-in inherits the environment).
class ScopedEnv
{
public:
    ScopedEnv(const wchar_t* name, const std::wstring& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring m_name;
    std::wstring m_old;
    bool m_had = false;
};

fs::path StandinBrowser(); // kelra_standin_browser.exe beside the suite
fs::path BrowserHost();    // kelra_browser_host.exe beside the suite
std::string ReadText(const fs::path& file);
// The pid that the stand-in logged as its child ("child <pid>"); 0 when none yet.
unsigned long LoggedChild(const fs::path& log);
bool ProcessRunning(unsigned long pid);
// Waits until none of pids runs any more.
bool AllGone(const std::vector<unsigned long>& pids, std::chrono::milliseconds timeout = 30s);
// Polls until the condition holds; false if it still did not at the deadline. For what no
// callback signals, such as a line the stand-in appends to its log.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s);

} // namespace kelra::browser::test
