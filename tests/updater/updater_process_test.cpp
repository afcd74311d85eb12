// The updater program as a real process in a real installation folder: the command-line
// rule, and every failure row with its exit status, log line and the launcher left in place.
// The window's texts for the same rows are shown by updater_window_tests.

#include "FolderLock.h"
#include "UpdaterFixtures.h"

#include "kelra/test/ChildProcess.h"
#include "kelra/test/HttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

using namespace kelra;
using namespace kelra::test;
namespace fs = std::filesystem;

constexpr const char* kListPath = "/update/vardo_2.0.0.1/inc/zullauncher.ini";

// An installation: the updater, launcher build A, and settings that point at the server.
class Installation
{
public:
    explicit Installation(const std::string& baseUrl, bool withLauncher = true)
    {
        fs::copy_file(KELRA_UPDATER_EXE, updater());
        if (withLauncher)
            WriteProgram(launcher(), LauncherBuild('A'));
        WriteFile(m_dir / "kelra2.settings", "UpdateBaseUrl=" + baseUrl +
                                                 "\nConnectTimeoutSeconds=5\n"
                                                 "StallTimeoutSeconds=10\n");
    }

    fs::path folder() const { return m_dir.path(); }
    fs::path updater() const { return m_dir / kUpdaterFileName; }
    fs::path launcher() const { return m_dir / kLauncherFileName; }
    fs::path download() const { return m_dir / kTempFileName; }
    fs::path log() const { return m_dir / kUpdaterLogName; }
    fs::path started() const { return m_dir / "started.txt"; }
    std::string startedText() const
    {
        return fs::exists(started()) ? ReadFile(started()) : std::string();
    }

    // Runs the updater. With "--update" it gets the offscreen platform; without, a platform
    // that does not exist, so any attempt to open a window would end it with an error.
    ProcessResult Run(const std::vector<std::string>& args) const
    {
        const bool update = !args.empty() && args[0] == "--update";
        std::vector<std::string> argv = {updater().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv,
                          {update ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM=no-such-platform",
                           "DISPLAY", "WAYLAND_DISPLAY"});
    }

private:
    TempDir m_dir;
};

TEST(UpdaterProgram, WithoutUpdateArgumentStartsTheLauncherWithoutAWindow)
{
    const std::vector<std::vector<std::string>> lines = {
        {}, {"--UPDATE"}, {"update"}, {"-update"}, {"1", "--update"}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args.empty() ? "(no argument)" : args[0]);
        Installation inst("http://127.0.0.1:1");
        const ProcessResult result = inst.Run(args);
        ASSERT_TRUE(result.exited) << "killed or crashed";
        EXPECT_EQ(result.exitCode, 0);
        ASSERT_TRUE(WaitForLine(inst.started()));
        EXPECT_EQ(inst.startedText(), "A \n") << "started once, without arguments";
        EXPECT_FALSE(fs::exists(inst.log()));
    }
}

TEST(UpdaterProgram, WithoutLauncherEndsSilently)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"x"}}) {
        Installation inst("http://127.0.0.1:1", false);
        const ProcessResult result = inst.Run(args);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0);
        // Nothing was written: the folder holds what it held.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(inst.folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{kUpdaterFileName, "kelra2.settings"}));
    }
}

// Without a window system the updater cannot show its window: it ends with status 0 and one
// log line saying why, and leaves the installation as it was (the abort Qt would end it with
// is a crash report on many desktops, and a status the launcher's caller would misread).
TEST(UpdaterProgram, WithoutAWindowSystemEndsWithStatusZeroAndItsLogLine)
{
    int silent = 90; // a display number nothing answers on
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(silent)))
        ++silent;
    const std::string deadDisplay = ":" + std::to_string(silent);
    struct Case
    {
        const char* name;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"no display variables", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}},
        {"a display that does not answer",
         {"DISPLAY=" + deadDisplay, "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}},
        {"only a Wayland socket that is not there",
         {"DISPLAY", "WAYLAND_DISPLAY=kelra-no-such-socket", "QT_QPA_PLATFORM"}},
        {"the X11 platform asked for by name", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation inst("http://127.0.0.1:1");
        WriteFile(inst.download(), LauncherBuild('B'));
        const ProcessResult result =
            RunProcess({inst.updater().string(), "--update"}, c.env, std::chrono::seconds(60));
        ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
        EXPECT_EQ(result.exitCode, 0);
        ASSERT_TRUE(fs::exists(inst.log()));
        const std::string log = ReadFile(inst.log());
        EXPECT_NE(log.find(kLogNoWindowSystem), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(ReadFile(inst.launcher()), LauncherBuild('A'));
        EXPECT_EQ(ReadFile(inst.download()), LauncherBuild('B'));
        EXPECT_EQ(inst.startedText(), "");
    }
}

enum class Server { PublishesB, PublishesOther, Unreachable };
enum class Lock { None, Launcher, Folder };

struct ProcessRow
{
    const char* name;
    Server server;
    bool download;
    Lock lock;
    const char* log; // nullptr: no log file at all
    char launcherAfter;
    bool startedByUpdater;
};

TEST(UpdaterProgram, EveryRowEndsWithStatusZeroAndARunnableLauncher)
{
    const ProcessRow rows[] = {
        {"accepted download", Server::PublishesB, true, Lock::None, nullptr, 'B', true},
        {"temp.data missing", Server::PublishesB, false, Lock::None, nullptr, 'A', false},
        {"CRC differs", Server::PublishesOther, true, Lock::None, nullptr, 'A', false},
        {"server unreachable", Server::Unreachable, true, Lock::None, kLogCheckFailed, 'A', false},
        {"busy launcher", Server::PublishesB, true, Lock::Launcher, kLogApplyFailed, 'A', false},
        {"read-only folder", Server::PublishesB, true, Lock::Folder, kLogApplyFailed, 'A', false},
    };
    std::vector<std::string> unlockable; // rows that need a lock this user cannot set
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HttpServer server;
        std::string baseUrl = server.baseUrl();
        if (row.server == Server::Unreachable) {
            std::optional<HttpServer> gone(std::in_place);
            baseUrl = gone->baseUrl();
        } else {
            const std::string published =
                row.server == Server::PublishesB ? LauncherBuild('B') : LauncherBuild('C');
            server.route(kListPath, HttpResponse::text(server.url("/files/kelra2launcher") + "|" +
                                                       CrcOf(published) + "\r\n"));
        }
        Installation inst(baseUrl);
        if (row.download)
            WriteFile(inst.download(), LauncherBuild('B'));

        std::unique_ptr<FolderLock> lock;
        if (row.lock != Lock::None) {
            if (row.lock == Lock::Folder)
                WriteFile(inst.log(), ""); // the log itself stays writable in the locked folder
            lock = std::make_unique<FolderLock>(row.lock == Lock::Folder ? inst.folder()
                                                                         : inst.launcher());
            if (!lock->locked()) {
                unlockable.push_back(row.name);
                continue;
            }
        }

        const ProcessResult result = inst.Run({"--update"});
        lock.reset();
        ASSERT_TRUE(result.exited) << "killed after 60 s or crashed, signal " << result.signal;
        EXPECT_EQ(result.exitCode, 0);

        if (row.log) {
            const std::string text = ReadFile(inst.log());
            EXPECT_NE(text.find(std::string("] ") + row.log + "\r\n"), std::string::npos) << text;
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        } else {
            EXPECT_FALSE(fs::exists(inst.log()));
        }

        if (row.startedByUpdater) {
            ASSERT_TRUE(WaitForLine(inst.started()));
            EXPECT_EQ(inst.startedText(), "B \n");
            EXPECT_FALSE(fs::exists(inst.download()));
        } else {
            EXPECT_EQ(inst.startedText(), "");
            EXPECT_EQ(fs::exists(inst.download()), row.download);
        }
        EXPECT_FALSE(fs::exists(inst.folder() / LauncherAsideName()));
        // The launcher in the folder runs, and it is the expected build.
        EXPECT_EQ(ReadFile(inst.launcher()), LauncherBuild(row.launcherAfter));
        fs::remove(inst.started());
        const ProcessResult probe = RunProcess({inst.launcher().string(), "probe"});
        ASSERT_TRUE(probe.exited);
        EXPECT_EQ(probe.exitCode, 0);
        EXPECT_EQ(inst.startedText(), std::string(1, row.launcherAfter) + " probe\n");
    }
    if (!unlockable.empty())
        GTEST_SKIP() << unlockable.size() << " row(s) need a file lock this user cannot set, "
                     << "first: " << unlockable.front();
}

} // namespace
