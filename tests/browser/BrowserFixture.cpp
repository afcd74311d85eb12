/*
 * Drives a real browser from a test's thread while its notifications arrive on a separate queue
 * thread that plays the window's part. The recorder's handlers store each notification under one
 * mutex, and the test waits for or copies those records. What the page itself sees comes back
 * another way: a script makes the page fetch a URL, and the test reads the query from the server's
 * request list. The process helpers read /proc to find the browser's children and tell whether a
 * process still runs.
 */
#include "BrowserFixture.h"

#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <kelra/browser/BrowserRuntime.h>
#include <sstream>

namespace kelra::browser::test {

ThreadUiQueue::ThreadUiQueue()
{
    m_thread = std::thread([this] {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                // The condition is tested before sleeping, so work posted before the thread gets
                // here is not missed.
                m_cv.wait(lock, [&] { return m_stop || !m_work.empty(); });
                // An empty queue at this point means that m_stop is set. Work still queued at the
                // stop runs first, because the thread returns only once nothing is left.
                if (m_work.empty())
                    return;
                // Taken out under the lock but run after it is released. Work may call post(),
                // which locks the same non-recursive mutex and would otherwise deadlock.
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
        }
    });
}

ThreadUiQueue::~ThreadUiQueue()
{
    {
        // This lock must end before the join, since the thread needs m_mutex to see the stop.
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

// Must not be called on the queue's own thread: it would wait for work that only that thread can
// run. The locals may be captured by reference because the function does not return before the
// work is done.
void ThreadUiQueue::runAndWait(std::function<void()> work)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
        work();
        // Held across the notification, so the waiter cannot return and destroy cv while
        // notify_all is still using it.
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

// The handlers capture this, so the recorder must outlive the browser that holds them. BrowserTest
// declares the recorder before the browser for that reason of destruction order.
BrowserHandlers Recorder::handlers()
{
    BrowserHandlers h;
    h.onPaint = [this](const std::uint8_t* bgra, int width, int height,
                       const std::vector<Rect>& dirty) {
        std::lock_guard lock(mutex);
        note();
        PaintRecord record{width, height, dirty, {}};
        // Four bytes per pixel; the cast comes first so that the product is computed as size_t. A
        // view of 1176 by 671 gives 3156384 bytes.
        std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
        record.pixels.assign(bgra, bgra + bytes);
        // After a size change the old rows no longer line up, so the buffer restarts at zero and
        // then holds just what later dirty rectangles cover.
        if (m_backWidth != width || m_backHeight != height) {
            m_back.assign(bytes, 0);
            m_backWidth = width;
            m_backHeight = height;
        }
        for (const Rect& r : dirty)
            for (int y = r.y; y < r.y + r.height; ++y) {
                // The paint holds the whole view, so one offset serves source and target. With
                // width 1176, x 10 and y 2 it is (2 * 1176 + 10) * 4 = 9448. Rectangles are not
                // clipped and must lie inside the view.
                std::size_t offset = (static_cast<std::size_t>(y) * width + r.x) * 4;
                std::memcpy(m_back.data() + offset, bgra + offset,
                            static_cast<std::size_t>(r.width) * 4);
            }
        m_paints.push_back(std::move(record));
        m_cv.notify_all();
    };
    h.onLoadEnd = [this](const std::string& frameId, bool isMain, int status) {
        std::lock_guard lock(mutex);
        note();
        m_loads.push_back({frameId, isMain, status});
        // Loads of subframes are recorded but not counted, so waiting on the counter means waiting
        // for the page itself.
        if (isMain)
            ++m_mainLoadEnds;
        m_cv.notify_all();
    };
    h.onJsDialog = [this](const JsDialog& dialog, DialogAnswer answer) {
        std::lock_guard lock(mutex);
        note();
        m_dialogs.push_back({dialog, std::move(answer)});
        m_cv.notify_all();
    };
    h.onCursorChange = [this](CursorType type) {
        std::lock_guard lock(mutex);
        note();
        m_cursors.push_back(type);
        m_cv.notify_all();
    };
    h.onFailure = [this](const std::string& cause) {
        std::lock_guard lock(mutex);
        note();
        m_failures.push_back(cause);
        m_cv.notify_all();
    };
    return h;
}

// Expects the caller to hold the mutex. The flag is never reset, so one call on another thread
// fails the test in TearDown.
void Recorder::note()
{
    if (!m_ui.onQueueThread())
        m_wrongThread = true;
}

bool Recorder::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    // Polls, so pred may use the locking accessors.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate runs at least once, even with a zero timeout. The deadline is checked between
    // calls, so a slow predicate can overrun it.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Removes the oldest dialog, so each is handed out once, together with the answer callback that
// the test may then call.
std::optional<DialogRecord> Recorder::waitDialog(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex);
    if (!m_cv.wait_for(lock, timeout, [&] { return !m_dialogs.empty(); }))
        return std::nullopt;
    DialogRecord record = std::move(m_dialogs.front());
    m_dialogs.pop_front();
    return record;
}

std::vector<PaintRecord> Recorder::paints()
{
    std::lock_guard lock(mutex);
    return m_paints;
}

// Lets a polling test count paints without copying the pixels of every recorded frame.
std::size_t Recorder::paintCount()
{
    std::lock_guard lock(mutex);
    return m_paints.size();
}

std::vector<CursorType> Recorder::cursors()
{
    std::lock_guard lock(mutex);
    return m_cursors;
}

std::vector<std::string> Recorder::failures()
{
    std::lock_guard lock(mutex);
    return m_failures;
}

int Recorder::mainLoadEnds()
{
    std::lock_guard lock(mutex);
    return m_mainLoadEnds;
}

std::vector<LoadRecord> Recorder::loads()
{
    std::lock_guard lock(mutex);
    return m_loads;
}

// Size and pixels are copied under one lock so that they belong together. Before the first paint
// both sizes are 0 and the buffer is empty.
std::vector<std::uint8_t> Recorder::backBuffer(int& width, int& height)
{
    std::lock_guard lock(mutex);
    width = m_backWidth;
    height = m_backHeight;
    return m_back;
}

void BrowserTest::TearDown()
{
    if (browser) {
        // Destroyed on the window's thread, as the window does.
        ui.runAndWait([&] { browser.reset(); });
    }
    // Checked after the browser is gone, so notifications sent during its destruction count too.
    EXPECT_FALSE(recorder.wrongThread()) << "a notification ran outside the UI thread";
}

void BrowserTest::startOn(const std::string& path, int width, int height)
{
    kelra::DeployBrowserRuntime(dir.path());
    browser = std::make_unique<OffscreenBrowser>(ui, recorder.handlers());
    BrowserSettings settings;
    settings.url = server.url(path);
    settings.width = width;
    settings.height = height;
    settings.runtimeFolder = dir / "launcher";
    settings.profileFolder = dir / "profile";
    browser->start(settings);
    // A reported failure also ends the wait, so a broken start need not use up the 90 seconds. A
    // failed assertion leaves just this function; the calling test goes on.
    ASSERT_TRUE(recorder.waitFor(
        [&] { return recorder.mainLoadEnds() > 0 || !recorder.failures().empty(); }, 90s))
        << "no load end";
    ASSERT_TRUE(recorder.failures().empty()) << recorder.failures().front();
}

// The count is a total since the request list was last cleared and must be at least 1: a count of
// 3 returns the third request's query. A request without a query gives an empty string, a timeout
// gives nullopt.
std::optional<std::string> BrowserTest::waitRequest(const std::string& path, std::size_t count,
                                                    std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto requests = server.requestsFor(path);
        if (requests.size() >= count) {
            const std::string& target = requests[count - 1].target;
            auto q = target.find('?');
            return q == std::string::npos ? std::string() : UrlDecode(target.substr(q + 1));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

std::string BrowserTest::reportOf(const std::string& expression)
{
    // Counted before the script runs, so an earlier report cannot be taken for this one. Reports
    // must therefore be asked for one at a time.
    std::size_t before = server.requestsFor("/report").size();
    browser->runScript("fetch('/report?' + encodeURIComponent(String(" + expression + ")));");
    auto value = waitRequest("/report", before + 1);
    return value.value_or("<no report>");
}

namespace {

bool readStat(int pid, char& state, int& ppid)
{
    std::string text;
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false; // the process ended between the open and the read (ESRCH)
    }
    // The process name stands in parentheses and may itself contain blanks or ")". For "42 (a) b)
    // S 7" the search from the end finds the last one, and skipping two characters leaves "S 7".
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return false;
    std::istringstream rest(text.substr(close + 2));
    rest >> state >> ppid;
    return static_cast<bool>(rest);
}

} // namespace

bool ProcessAlive(int pid)
{
    char state = 0;
    int ppid = 0;
    return readStat(pid, state, ppid) && state != 'Z' && state != 'X';
}

std::set<int> Descendants(int pid)
{
    std::map<int, int> parent;
    const std::unique_ptr<DIR, int (*)(DIR*)> d(opendir("/proc"), closedir);
    if (d) {
        while (dirent* e = readdir(d.get())) {
            char* end = nullptr;
            long p = std::strtol(e->d_name, &end, 10);
            // Process folders have purely numeric names; others, such as "self", stop the
            // conversion early and are skipped.
            if (!end || *end || p <= 0)
                continue;
            char state = 0;
            int ppid = 0;
            if (readStat(static_cast<int>(p), state, ppid) && state != 'Z')
                parent[static_cast<int>(p)] = ppid;
        }
    }
    std::set<int> result{};
    bool grew = true;
    // Repeats until a pass adds nothing, because the map is sorted by pid and a child can have a
    // lower pid than its parent. For pid 100 with 200 as its child and 50 as the child of 200, the
    // first pass adds 200 and the second adds 50.
    while (grew) {
        grew = false;
        for (auto [p, pp] : parent)
            if ((pp == pid || result.count(pp)) && !result.count(p)) {
                result.insert(p);
                grew = true;
            }
    }
    return result;
}

} // namespace kelra::browser::test
