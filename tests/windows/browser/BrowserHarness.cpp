#include "BrowserHarness.h"

#include <fstream>
#include <kelra/common/ExePath.h>
#include <random>
#include <sstream>
#include <windows.h>

namespace kelra::browser::test {

// The thread starts during construction and uses the other members at once, so m_thread has to
// stay the last member declared.
ThreadUiQueue::ThreadUiQueue()
    : m_thread([this] {
          for (;;) {
              std::function<void()> work;
              {
                  std::unique_lock lock(m_mutex);
                  m_cv.wait(lock, [&] { return m_stop || !m_work.empty(); });
                  // Woken with nothing queued means stop. Work still queued at the stop is run
                  // first, since the loop ends only on an empty queue.
                  if (m_work.empty())
                      return;
                  work = std::move(m_work.front());
                  m_work.pop_front();
              }
              // Runs with the lock released, so the work may itself call post without a deadlock.
              work();
          }
      })
{}

// Must run on another thread than the queue's own, as a thread cannot join itself. Setting m_stop
// under the lock keeps the worker from missing it between its check and its wait.
ThreadUiQueue::~ThreadUiQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_cv.notify_all();
    }
    m_thread.join();
}

void ThreadUiQueue::post(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
    m_cv.notify_all();
}

// Call it from outside the queue's thread: there the work could not start until this returned. The
// locals may be captured by reference because this frame stays until finished is set.
void ThreadUiQueue::runAndWait(std::function<void()> work)
{
    std::mutex done;
    std::condition_variable cv;
    bool finished = false;
    post([&] {
        work();
        std::lock_guard lock(done);
        finished = true;
        // Notified under the lock, so the waiter cannot return and destroy cv during the call.
        cv.notify_all();
    });
    std::unique_lock lock(done);
    cv.wait(lock, [&] { return finished; });
}

std::uint32_t Paint::pixel(int x, int y) const
{
    // Rows follow each other without padding: at width 10, pixel (3, 2) starts at (2 * 10 + 3) * 4
    // = 92. The caller keeps x and y inside the frame.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    // B ends up in the lowest byte and A in the highest: opaque red, bytes 0, 0, 255, 255, gives
    // 0xFFFF0000.
    return static_cast<std::uint32_t>(bgra[at]) | static_cast<std::uint32_t>(bgra[at + 1]) << 8 |
           static_cast<std::uint32_t>(bgra[at + 2]) << 16 |
           static_cast<std::uint32_t>(bgra[at + 3]) << 24;
}

void Recorder::record(const std::function<void()>& change)
{
    std::lock_guard lock(m_mutex);
    // Stays set once raised, so a single call from a wrong thread still shows at the end of a
    // test.
    if (!m_ui.onThread())
        wrongThread = true;
    change();
    m_cv.notify_all();
}

// done may read the recorded lists directly, as the lock is held while it runs. At the timeout the
// result is whatever done then returns.
bool Recorder::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, done);
}

// The lambdas hold this, so the Recorder must outlive whoever keeps the handlers.
BrowserHandlers Recorder::handlers()
{
    BrowserHandlers h;
    h.onPaint = [this](const std::uint8_t* bgra, int width, int height,
                       const std::vector<Rect>& dirty) {
        record([&] {
            // Copies width * height * 4 bytes, so the Paint does not depend on the caller's
            // buffer.
            paints.push_back({width, height,
                              std::vector<std::uint8_t>(bgra, bgra + std::size_t(width) * height * 4),
                              dirty});
        });
    };
    h.onLoadEnd = [this](const std::string&, bool isMain, int) {
        record([&] { mainLoadEnds += isMain ? 1 : 0; });
    };
    h.onJsDialog = [this](const JsDialog& dialog, DialogAnswer answer) {
        // Only stores the answer callback; the dialog stays open to the test, which can reply
        // later.
        record([&] { dialogs.emplace_back(dialog, answer); });
    };
    h.onCursorChange = [this](CursorType type) { record([&] { cursors.push_back(type); }); };
    h.onFailure = [this](const std::string& cause) { record([&] { failures.push_back(cause); }); };
    return h;
}

TempFolder::TempFolder()
{
    std::random_device random;
    m_path = fs::temp_directory_path() / (L"kelra-browser-test-" + std::to_wstring(random()));
    fs::create_directories(m_path);
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(const wchar_t* name, const std::wstring& value) : m_name(name)
{
    wchar_t old[4096];
    const DWORD n = ::GetEnvironmentVariableW(name, old, 4096);
    // On success n leaves out the closing null, while 4096 or more means that old was not filled.
    // With m_had false the destructor passes null, which deletes the variable.
    m_had = n > 0 && n < 4096;
    if (m_had)
        m_old.assign(old, n);
    ::SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnv::~ScopedEnv()
{
    ::SetEnvironmentVariableW(m_name.c_str(), m_had ? m_old.c_str() : nullptr);
}

fs::path StandinBrowser()
{
    return ExecutableFolder() / L"kelra_standin_browser.exe";
}

fs::path BrowserHost()
{
    return ExecutableFolder() / L"kelra_browser_host.exe";
}

// A file that cannot be opened reads as empty, so LoggedChild can be polled before the log exists.
std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned long LoggedChild(const fs::path& log)
{
    std::istringstream lines(ReadText(log));
    std::string line;
    // The first matching line wins: "child 4321" gives 4321, the digits starting at offset 6.
    while (std::getline(lines, line))
        if (line.rfind("child ", 0) == 0)
            return std::stoul(line.substr(6));
    return 0;
}

bool ProcessRunning(unsigned long pid)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return false;
    // A process object can outlast its process while handles to it are open, so opening it proves
    // little. The handle is signalled at exit, and a wait of 0 only asks for that state.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

bool AllGone(const std::vector<unsigned long>& pids, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool any = false;
        for (unsigned long pid : pids)
            any = any || ProcessRunning(pid);
        if (!any)
            return true;
        // Checked after the poll, so even a zero timeout looks at the processes once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace kelra::browser::test
