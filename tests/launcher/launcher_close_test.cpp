// Closing the launcher at any moment: during the page handshake, the integrity scan, a
// download, an unpack and the play version check. Real processes on a private X display, the
// real browser, the update lists and files served on loopback. Built with the asan preset,
// the same runs show that no worker touches what the closing windows took down.

#include "LauncherHarness.h"
#include "kelra/common/Crc32.h"
#include "kelra/test/KillPoint.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <thread>

namespace kelra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLong = 60s;
const std::string kInc = "/update/vardo_2.0.0.1/inc/";

// The launcher at a known point, the page ready to close it when told.
struct CloseRig
{
    LauncherHarness h;
    fs::path holdMark = h.temp / "hold.mark";
    fs::path holdRelease = h.temp / "hold.release";
    std::mutex mutex;
    std::string command; // what the page's next poll of /command carries out

    CloseRig()
    {
        h.servePage("close.html");
        h.server.route("/command", [this](const RecordedRequest&) {
            std::lock_guard lock(mutex);
            return HttpResponse::text(command).header("Cache-Control", "no-store");
        });
    }
    void tell(std::string next)
    {
        std::lock_guard lock(mutex);
        command = std::move(next);
    }
    void lists(const std::string& active, const std::string& files)
    {
        const auto launcherCrc = CrcText(FileCRC32(h.installDir / "kelra2launcher"));
        h.server.route(kInc + "active.ini", HttpResponse::text(active));
        h.server.route(
            kInc + "zullauncher.ini",
            HttpResponse::text(h.server.url("/files/kelra2launcher") + "|" + launcherCrc));
        h.server.route(kInc + "folders.ini", HttpResponse::text("data\r\n"));
        h.server.route(kInc + "files.ini", HttpResponse::text(files));
        h.server.route(kInc + "current_version.ini", HttpResponse::text("Version=2.0.0.1"));
    }
    // The launcher's thread that first opens for reading, or changes, a path containing
    // `text` waits there until released.
    std::vector<std::string> holdEnv(const std::string& text) const
    {
        auto env = detail::PreloadEnv("kelra2launcher");
        env.push_back("KELRA_HOLD_AT=" + text);
        env.push_back("KELRA_HOLD_MARK=" + holdMark.string());
        env.push_back("KELRA_HOLD_RELEASE=" + holdRelease.string());
        return env;
    }
    bool mainWindowShown() const
    {
        for (const auto& w : h.desktop->windows(kLauncherTitle)) {
            if (w.width == 1202 && w.height == 703 && w.viewable)
                return true;
        }
        return false;
    }
};

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kLong)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The browser's processes: the browser itself ("--remote-debugging-pipe") and its helpers
// ("--type=..."), told apart from other tests' by the profile folder on their command line (the
// browser rewrites the memory its environment was in, so that cannot be read back).
std::vector<int> BrowsersUsing(const fs::path& tempFolder)
{
    std::vector<int> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string cmdline = ReadText(entry.path() / "cmdline");
        if (cmdline.find("--remote-debugging-pipe") == std::string::npos &&
            cmdline.find("--type=") == std::string::npos)
            continue;
        if (cmdline.find(tempFolder.string() + "/") != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

struct CloseCase
{
    const char* name;
    // Serves the lists and files, prepares the installation; the launcher's extra environment.
    std::function<std::vector<std::string>(CloseRig&)> arrange;
    // Blocks until the launcher is at the point where it is closed.
    std::function<bool(CloseRig&)> reach;
};

// Rows are named by their case in test output.
void PrintTo(const CloseCase& row, std::ostream* out)
{
    *out << row.name;
}

const CloseCase kCases[] = {
    {"Handshake",
     [](CloseRig& r) {
         // The page closes the launcher right after announcing itself: during the ready delay,
         // with the load watchdog still waiting.
         r.lists("1", "");
         r.tell("app.Close");
         return std::vector<std::string>{};
     },
     [](CloseRig& r) { return r.h.server.waitForRequests(2, kLong); }},
    {"Scan",
     [](CloseRig& r) {
         fs::create_directories(r.h.installDir / "data");
         std::ofstream(r.h.installDir / "data" / "scan.bin") << "checked by the scan";
         r.lists("1", r.h.server.url("/files/scan.bin") + "|data/scan.bin|1\r\n");
         return r.holdEnv("data/scan.bin");
     },
     [](CloseRig& r) { return Eventually([&] { return fs::exists(r.holdMark); }); }},
    {"Download",
     [](CloseRig& r) {
         // A file that arrives in part and then never goes on.
         r.h.server.route("/files/big.bin", HttpResponse::generated(64 << 20).stallAfter(1 << 18));
         r.lists("1", r.h.server.url("/files/big.bin") + "|data/big.bin|1\r\n");
         return std::vector<std::string>{};
     },
     [](CloseRig& r) {
         const auto part = r.h.installDir / "data" / "big.bin.kelrapart";
         return Eventually([&] {
             std::error_code ec;
             return fs::file_size(part, ec) > 0 && !ec;
         });
     }},
    {"Unpack",
     [](CloseRig& r) {
         const auto tree = r.h.temp / "tree";
         fs::create_directories(tree / "data");
         {
             std::ofstream big(tree / "data" / "big.bin", std::ios::binary);
             const std::string block(1 << 20, 'k');
             for (int i = 0; i < 32; ++i)
                 big << block;
         }
         const auto zip = r.h.temp / "pack1.zip";
         const std::string command =
             "cd '" + tree.string() + "' && zip -q -r -X '" + zip.string() + "' .";
         EXPECT_EQ(std::system(command.c_str()), 0) << command;
         r.h.server.route("/files/pack1.zul", HttpResponse::fromFile(zip));
         r.lists("1", r.h.server.url("/files/pack1.zul") + "|data/pack1|1\r\n");
         return r.holdEnv("data/big.bin");
     },
     [](CloseRig& r) { return Eventually([&] { return fs::exists(r.holdMark); }); }},
    {"PlayVersionCheck",
     [](CloseRig& r) {
         // No update; the second press of play starts the version check, whose list never
         // answers.
         r.lists("0", "");
         r.h.installClientRecorder();
         r.h.server.route(kInc + "last_version.ini", HttpResponse::text("Version=1").noResponse());
         r.tell("app.PlayGame,app.PlayGame");
         return std::vector<std::string>{};
     },
     [](CloseRig& r) {
         return Eventually(
             [&] { return !r.h.server.requestsFor(kInc + "last_version.ini").empty(); });
     }},
};

class CloseAtAnyMoment : public ::testing::TestWithParam<CloseCase>
{
};

TEST_P(CloseAtAnyMoment, EndsCleanlyWithNothingLeftRunning)
{
    CloseRig r;
    const auto env = GetParam().arrange(r);
    auto launcherEnv = env;
    // The launcher's own temp folder, so its browser's profile names it. Run as root, the
    // launcher starts the browser as another user, who must be able to make the profile there.
    const auto tempFolder = r.h.temp.path() / "tmp";
    fs::create_directories(tempFolder);
    fs::permissions(r.h.temp.path(), fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(tempFolder, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    launcherEnv.push_back("TMPDIR=" + tempFolder.string());
    // No session bus here: without an address libdbus would fork its autolauncher from a
    // threaded process, and in a sanitizer build that child can hang on the allocator's lock.
    launcherEnv.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                          (r.h.temp.path() / "no-bus").string());
    auto launcher = r.h.startLauncher("launcher.log", {}, launcherEnv);
    ASSERT_TRUE(GetParam().reach(r)) << "the launcher never reached the point";
    // The check for a browser left behind below sees the one that runs now.
    EXPECT_FALSE(BrowsersUsing(tempFolder).empty());

    const bool held = !env.empty();
    if (held) {
        EXPECT_TRUE(Eventually([&] { return r.mainWindowShown(); }));
    }
    r.tell("app.Close");
    if (held) {
        // The held worker goes on only once the close has begun (the window goes away after
        // the stop was requested), so it meets the stop inside its work.
        EXPECT_TRUE(Eventually([&] { return !r.mainWindowShown(); }));
        std::ofstream(r.holdRelease) << "go";
    }
    const auto status = launcher->waitFor(kLong);
    r.h.shot("after-close");
    ASSERT_TRUE(status) << "the launcher did not end";
    EXPECT_EQ(*status, 0);

    const std::string log = ReadText(r.h.outputDir / "launcher.log");
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
        EXPECT_EQ(log.find(report), std::string::npos) << report << " in the launcher's output";
    }
    EXPECT_TRUE(BrowsersUsing(tempFolder).empty()) << "a browser process was left";
    // What the close cut off is not reported as a failed update.
    std::error_code ec;
    EXPECT_FALSE(fs::exists(r.h.installDir / "kelra2launcher.err", ec))
        << ReadText(r.h.installDir / "kelra2launcher.err");
}

INSTANTIATE_TEST_SUITE_P(Moments, CloseAtAnyMoment, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kelra::test
