// Frames per second and CPU of the browser adapter on a page with a CSS animation at the
// launcher's view size, beside the page's own frame rate; then the time from a mouse click to
// the first frame that shows its effect.
//
// Usage: kelra_browser_bench [seconds, default 10] [png|jpeg, default png] [clicks, default 20]
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <kelra/browser/BrowserRuntime.h>
#include <kelra/browser/OffscreenBrowser.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelra::browser;
using Clock = std::chrono::steady_clock;

namespace {

// Runs posted work one item at a time, in posting order, on a single thread of its own. The
// browser's handlers therefore run there and never on the main thread, which is free to block
// while it measures.
class Queue : public kelra::UiQueue
{
public:
    Queue()
    {
        m_thread = std::thread([this] {
            for (;;) {
                std::function<void()> work;
                {
                    std::unique_lock lock(m_mutex);
                    m_cv.wait(lock, [&] { return m_stop || !m_work.empty(); });
                    // The wait also ends on m_stop, but the thread leaves only once the queue is
                    // empty, so work posted before destruction still runs.
                    if (m_work.empty())
                        return;
                    work = std::move(m_work.front());
                    m_work.pop_front();
                }
                // Runs with the mutex released, so work may call post() itself without
                // deadlocking, and other threads can post while it runs.
                work();
            }
        });
    }
    ~Queue() override
    {
        {
            // The flag changes under the mutex so the worker cannot miss the wake-up between
            // testing its condition and going to sleep. The lock ends before join() because the
            // worker needs it to finish.
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_cv.notify_all();
        }
        m_thread.join();
    }
    void post(std::function<void()> work) override
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;
    bool m_stop = false;
    std::thread m_thread;
};

// User plus system CPU time of one process from /proc/<pid>/stat. A process that has already gone
// gives empty text and counts as 0.
double processSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last one. Skipping ") " lands on the state, which is field 3.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields 14 and 15 are the user and system times in clock ticks: 250 and 50 ticks at 100 ticks
    // a second give 3 seconds.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of every process below pid (the browser's helper, the browser, its children).
double descendantSeconds(int pid)
{
    std::map<int, int> parent;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            // Entries that are not processes, such as "self" or "meminfo", convert to 0 and are
            // skipped.
            int p = std::atoi(e->d_name);
            if (p <= 0)
                continue;
            std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            auto close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(text.substr(close + 2));
            char state;
            int ppid;
            if (rest >> state >> ppid)
                parent[p] = ppid;
        }
        closedir(d);
    }
    std::set<int> below;
    // Repeats until a pass adds nothing, because a child can have a lower pid than its parent.
    // With pid 100 and parents 50->200 and 200->100, the first pass adds 200, the second adds 50
    // and the third ends the loop. The pid itself is not in the set.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [p, pp] : parent)
            if ((pp == pid || below.count(pp)) && !below.count(p)) {
                below.insert(p);
                grew = true;
            }
    }
    double total = 0;
    for (int p : below)
        total += processSeconds(p);
    return total;
}

double selfSeconds()
{
    // Covers every thread of this process but none of its children, so it does not overlap with
    // descendantSeconds().
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string dataUrl(const std::string& html)
{
    std::string out = "data:text/html,";
    // Unsigned, because isalnum() must not get a negative value and "%02X" must give exactly two
    // digits. Bytes outside the list are escaped: '#' becomes %23, where a bare one would start
    // the URL's fragment and cut the page off at its first colour.
    for (unsigned char c : html) {
        if (std::isalnum(c) || std::strchr("-_.~ :;(){}=,'/!*", c))
            out.push_back(static_cast<char>(c));
        else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// The script counts the page's own animation frames in window.frameCount, which pageFrames() reads
// back. The moving elements keep the view changing for the whole measurement.
const char* kAnimationPage =
    R"(<!doctype html><html><body style="margin:0;background:#1d2330;overflow:hidden">
<style>
@keyframes slide { from { transform: translateX(0) rotate(0deg); } to { transform: translateX(820px) rotate(360deg); } }
@keyframes glow { from { background: #ce5815; } to { background: #3fa7d6; } }
.box { position:absolute; top:230px; left:40px; width:220px; height:160px; border-radius:18px;
       animation: slide 3s linear infinite alternate, glow 1.5s ease-in-out infinite alternate; }
.bar { position:absolute; left:40px; top:560px; height:24px; width:1096px; background:#333; }
.fill { height:100%; width:30%; background:#ce5815; animation: grow 4s linear infinite; }
@keyframes grow { from { width:0; } to { width:100%; } }
</style>
<div class=box></div><div class=bar><div class=fill></div></div>
<script>window.frameCount = 0; (function tick() { window.frameCount++; requestAnimationFrame(tick); })();</script>
</body></html>)";

// The square spans x 488 to 688 and y 235 to 435, so the click point (588, 335) is its centre.
// Each mousedown swaps it between black and green, starting from black.
const char* kClickPage = R"(<!doctype html><html><body style="margin:0;background:#ffffff">
<div id=t style="position:absolute;left:488px;top:235px;width:200px;height:200px;background:#000000"></div>
<script>var on = false; document.addEventListener('mousedown', function () {
  on = !on; document.getElementById('t').style.background = on ? '#00ff00' : '#000000'; });</script>
</body></html>)";

// Filled by the handlers on the Queue's thread and read by the main thread. Access goes through
// mutex, and each handler notifies cv after its change.
struct Shared
{
    std::mutex mutex;
    std::condition_variable cv;
    int loads = 0;
    long paints = 0;
    // Sum over the paints of the changed share of the view, where 1.0 is one whole view. A 294 x
    // 671 rectangle in a 1176 x 671 view adds 0.25.
    double dirtyArea = 0;
    std::string failure;
    // Message and pending answer. The page stays blocked in alert() while its answer waits here.
    std::deque<std::pair<std::string, DialogAnswer>> dialogs;
    std::array<std::uint8_t, 4> probe{}; // pixel at the click target in the latest paint
    Clock::time_point probeTime;
};

// JPEG frames carry the colours with small errors: a channel within 24 of the wanted value
// counts as showing it (black and green stay far apart).
bool ShowsColour(const std::array<std::uint8_t, 4>& pixel, const std::array<std::uint8_t, 4>& want)
{
    // All four channels must match, alpha included. For a wanted 255, a value of 231 passes and
    // 230 does not.
    for (std::size_t i = 0; i < pixel.size(); ++i)
        if (std::abs(int{pixel[i]} - int{want[i]}) > 24)
            return false;
    return true;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    // Nearest rank on the sorted copy: with 20 values, p = 0.5 picks index 10 and p = 0.9 picks
    // index 17. No values give 0.
    return v.empty() ? 0 : v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::string format = argc > 2 ? argv[2] : "png";
    int clicks = argc > 3 ? std::atoi(argv[3]) : 20;
    const int width = 1176, height = 671;

    auto work = std::filesystem::temp_directory_path() /
                ("kelra-browser-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    // Must come before the first run: the browser reads its profile template and script from the
    // launcher folder this creates below work.
    kelra::DeployBrowserRuntime(work);

    auto run = [&](const std::string& page,
                   const std::function<void(OffscreenBrowser&, Shared&)>& measure) -> bool {
        // Each page gets a fresh queue, counters and browser. The browser is declared last so that
        // it is destroyed first, while the queue and the state its handlers use still exist.
        Queue ui;
        Shared shared;
        BrowserHandlers h;
        h.onPaint = [&](const std::uint8_t* bgra, int w, int hh, const std::vector<Rect>& dirty) {
            std::lock_guard lock(shared.mutex);
            ++shared.paints;
            for (const Rect& r : dirty)
                shared.dirtyArea +=
                    static_cast<double>(r.width) * r.height / (static_cast<double>(w) * hh);
            // Only a paint of the expected size is sampled, since in any other the offset could
            // hit a different pixel or run past the buffer.
            if (w == width && hh == height) {
                // Row 335, column 588, four bytes a pixel: (335 * 1176 + 588) * 4 = 1578192. The
                // pixel is copied because the buffer is valid only during the call.
                std::size_t o = (static_cast<std::size_t>(335) * w + 588) * 4;
                std::memcpy(shared.probe.data(), bgra + o, 4);
                shared.probeTime = Clock::now();
            }
            shared.cv.notify_all();
        };
        h.onLoadEnd = [&](const std::string&, bool isMain, int) {
            std::lock_guard lock(shared.mutex);
            shared.loads += isMain ? 1 : 0;
            shared.cv.notify_all();
        };
        h.onJsDialog = [&](const JsDialog& d, DialogAnswer a) {
            std::lock_guard lock(shared.mutex);
            // Only stored, so the queue's thread goes on; pageFrames() answers it from the main
            // thread.
            shared.dialogs.emplace_back(d.message, a);
            shared.cv.notify_all();
        };
        h.onFailure = [&](const std::string& cause) {
            std::lock_guard lock(shared.mutex);
            shared.failure = cause;
            shared.cv.notify_all();
        };
        OffscreenBrowser browser(ui, h);
        BrowserSettings settings;
        settings.url = dataUrl(page);
        settings.width = width;
        settings.height = height;
        settings.runtimeFolder = work / "launcher";
        settings.frameFormat = format;
        browser.start(settings);
        {
            std::unique_lock lock(shared.mutex);
            // Longer than the default 30 s start timeout, so a browser that fails to start is
            // normally reported through onFailure before this wait runs out. After a plain timeout
            // the printed cause is empty.
            shared.cv.wait_for(lock, std::chrono::seconds(90),
                               [&] { return shared.loads > 0 || !shared.failure.empty(); });
            if (shared.loads == 0) {
                std::fprintf(stderr, "browser did not load the page: %s\n", shared.failure.c_str());
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(2)); // settle
        measure(browser, shared);
        return true;
    };

    // runScript() returns nothing, so the count comes back as the text of an alert. Gives -1 when
    // no dialog arrives within 30 s.
    auto pageFrames = [](OffscreenBrowser& browser, Shared& shared) -> long {
        browser.runScript("alert('frames ' + window.frameCount);");
        std::unique_lock lock(shared.mutex);
        shared.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !shared.dialogs.empty(); });
        if (shared.dialogs.empty())
            return -1;
        // Copies the pair, since pop_front() destroys the stored one. Answering then unblocks the
        // page, whose animation frames can go on.
        auto [text, answer] = shared.dialogs.front();
        shared.dialogs.pop_front();
        answer.answer(true);
        // Skips the 7 characters of "frames ", so "frames 1234" gives 1234.
        return std::atol(text.c_str() + 7);
    };

    std::printf("browser adapter, %d x %d, %s frames, %d s\n", width, height, format.c_str(),
                seconds);
    bool ok = run(kAnimationPage, [&](OffscreenBrowser& browser, Shared& shared) {
        long rafStart = pageFrames(browser, shared);
        long paintsStart;
        double dirtyStart;
        {
            // Paints from loading and settling are already counted, so only differences from these
            // values are reported.
            std::lock_guard lock(shared.mutex);
            paintsStart = shared.paints;
            dirtyStart = shared.dirtyArea;
        }
        double selfStart = selfSeconds(), browserStart = descendantSeconds(getpid());
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        // The measured time, not the requested one, is the divisor, as a sleep may last longer
        // than asked.
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        double selfCpu = selfSeconds() - selfStart,
               browserCpu = descendantSeconds(getpid()) - browserStart;
        long paints;
        double dirty;
        {
            std::lock_guard lock(shared.mutex);
            paints = shared.paints - paintsStart;
            dirty = shared.dirtyArea - dirtyStart;
        }
        long rafEnd = pageFrames(browser, shared);
        std::printf("  %-38s %8.1f fps\n", "adapter paints delivered",
                    static_cast<double>(paints) / wall);
        std::printf("  %-38s %8.1f fps\n", "page's own animation frames (rAF)",
                    static_cast<double>(rafEnd - rafStart) / wall);
        // The mean share per paint: a dirty sum of 150 over 600 paints prints 25.0 %. Without
        // paints it prints 0 instead of dividing by zero.
        std::printf("  %-38s %8.1f %%\n", "view area named dirty per paint",
                    paints ? 100.0 * dirty / static_cast<double>(paints) : 0.0);
        // Time is summed over threads, so the figure can exceed 100 %.
        std::printf("  %-38s %8.1f %% of one core\n", "adapter CPU (decode, diff, protocol)",
                    100.0 * selfCpu / wall);
        std::printf("  %-38s %8.1f %% of one core\n", "browser processes CPU",
                    100.0 * browserCpu / wall);
    });
    if (ok)
        ok = run(kClickPage, [&](OffscreenBrowser& browser, Shared& shared) {
            std::vector<double> ms;
            bool on = false;
            for (int i = 0; i < clicks; ++i) {
                // Mirrors the page's own toggle, so the wanted colour is always the one the square
                // does not show yet and an older frame cannot end the wait early.
                on = !on;
                std::array<std::uint8_t, 4> want = on ? std::array<std::uint8_t, 4>{0, 255, 0, 255}
                                                      : std::array<std::uint8_t, 4>{0, 0, 0, 255};
                auto t0 = Clock::now();
                browser.sendMouseClickEvent({588, 335, EVENTFLAG_LEFT_MOUSE_BUTTON},
                                            MouseButtonType::MBT_LEFT, false, 1);
                browser.sendMouseClickEvent({588, 335, 0}, MouseButtonType::MBT_LEFT, true, 1);
                std::unique_lock lock(shared.mutex);
                // The condition is tested before sleeping, so a paint that arrived before the lock
                // was taken still counts.
                if (!shared.cv.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return ShowsColour(shared.probe, want); })) {
                    std::printf("  click %d: no frame showed it within 10 s\n", i);
                    continue;
                }
                // Uses the time stamped in onPaint, which leaves out the delay until this thread
                // wakes. The lock is still held, so probe and probeTime come from the same paint.
                ms.push_back(
                    std::chrono::duration<double, std::milli>(shared.probeTime - t0).count());
                // Released before the pause, as onPaint would otherwise block on the mutex.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
            // Clicks that timed out are not in ms, so the printed count can be lower than the
            // number requested.
            std::printf("  %-38s %8.1f ms median, %.1f ms p90, %.1f ms max (%zu clicks)\n",
                        "click to first frame showing it", percentile(ms, 0.5), percentile(ms, 0.9),
                        ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), ms.size());
        });
    // With an error code, a failed removal neither throws nor changes the exit status.
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return ok ? 0 : 1;
}
