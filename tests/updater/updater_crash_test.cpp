// Power cuts during the self-update, stood in for by SIGKILL. The update front end (which writes
// the updater beside the launcher and downloads launcher build B as temp.data) and the updater
// (which puts temp.data in place of build A) are each killed right after one of the changes they
// make to the folder, one run per change, until a run makes fewer changes than the count. After
// every kill the folder holds a whole, runnable launcher, build A or B, and an updater that is
// whole or absent; the runs that follow bring the folder to what the server publishes.
//
// A kill loses no written data (the page cache survives it), so this shows that every state a
// crash can leave between two changes is one the next run completes from. That those states are
// also the only ones a power cut can leave rests on each change being on the disk before the
// next one: atomic_file_test shows the flushes in their places.

#include "UpdaterFixtures.h"

#include "kelra/common/ServerLists.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/KillPoint.h"

#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <regex>

namespace {

using namespace kelra;
using namespace kelra::test;
namespace fs = std::filesystem;

// Each step (a regular expression for one whole line of a kill mark) is among the kills.
void ExpectStepsAmong(const std::string& kills, const std::vector<std::string>& steps)
{
    for (const auto& step : steps)
        EXPECT_TRUE(std::regex_search(kills, std::regex("\\d+ " + step + "\n")))
            << step << " is not among the kills:\n"
            << kills;
}

class SelfUpdateKilled : public ::testing::Test
{
protected:
    const std::string buildA = LauncherBuild('A');
    const std::string buildB = LauncherBuild('B');
    const std::string game = "game data, version 7\n";
    const std::string updaterImage = ReadFile(KELRA_UPDATER_EXE);
    HttpServer server;
    TempDir work; // the marks of the kills, outside the installation

    void SetUp() override
    {
        const auto list = [](const std::string& name) { return std::string(kListFolder) + name; };
        server.route(list("active.ini"), HttpResponse::text("1"));
        server.route(list("zullauncher.ini"),
                     HttpResponse::text(server.url("/dl/kelra2launcher") + "|" + CrcOf(buildB)));
        server.route("/dl/kelra2launcher", HttpResponse::text(buildB));
        server.route(list("folders.ini"), HttpResponse::text("data\r\n"));
        server.route(list("files.ini"),
                     HttpResponse::text(server.url("/f/game.dat") + "|data/game.dat|g=" +
                                        CrcOf(game) + "\r\n"));
        server.route("/f/game.dat", HttpResponse::text(game));
        server.route(list("current_version.ini"), HttpResponse::text("Version=2.0.7\r\n"));
    }

    void Install(const TempDir& install) const
    {
        WriteProgram(install / kLauncherFileName, buildA);
        WriteFile(install / "kelra2.settings", "UpdateBaseUrl=" + server.baseUrl() +
                                                   "\nConnectTimeoutSeconds=5\n"
                                                   "StallTimeoutSeconds=10\n");
    }

    static ProcessResult RunFrontEnd(const TempDir& install, std::vector<std::string> env = {})
    {
        const auto offscreen = OffscreenEnv();
        env.insert(env.end(), offscreen.begin(), offscreen.end());
        return RunProcess({KELRA_UPDATE_CLI_EXE, install.path().string(), "--updater-image",
                           KELRA_UPDATER_EXE},
                          env);
    }

    // The updater the front end handed over to has ended: killed (its mark is written) or done
    // (the launcher it started wrote its line).
    static bool WaitForUpdater(const TempDir& install, const fs::path& mark)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(mark) && !fs::exists(install / "started.txt")) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WaitUntilNotRunning(install / kUpdaterFileName) &&
               (fs::exists(mark) || WaitForLine(install / "started.txt"));
    }

    // What must hold after any kill.
    void ExpectStartable(const TempDir& install) const
    {
        const fs::path launcher = install / kLauncherFileName;
        ASSERT_TRUE(IsRunnable(launcher)) << "no runnable launcher in the folder";
        const std::string bytes = ReadFile(launcher);
        EXPECT_TRUE(bytes == buildA || bytes == buildB) << "a launcher of neither build:\n"
                                                        << bytes;
        const fs::path updater = install / kUpdaterFileName;
        if (fs::exists(updater)) {
            EXPECT_TRUE(IsRunnable(updater));
            EXPECT_TRUE(ReadFile(updater) == updaterImage) << "a partial updater";
        }
    }

    // Runs the front end (and the updater it hands over to) until the folder is up to date,
    // then compares the folder with what the server publishes.
    void CompleteAndCompare(const TempDir& install) const
    {
        for (int run = 0;; ++run) {
            ASSERT_LT(run, 3) << "the installation does not settle";
            std::error_code ec;
            fs::remove(install / "started.txt", ec);
            const ProcessResult result = RunFrontEnd(install);
            ASSERT_TRUE(result.exited) << "signal " << result.signal;
            if (result.exitCode == 0)
                break;
            ASSERT_EQ(result.exitCode, 3) << result.output;
            ASSERT_TRUE(WaitForUpdater(install, work / "no-mark"));
            ASSERT_EQ(ReadFile(install / "started.txt"), "B \n");
        }
        auto folder = install.snapshot();
        folder.erase("kelra2.settings");
        folder.erase("started.txt");
        const std::map<std::string, std::string> published = {
            {kLauncherFileName, buildB},
            {kUpdaterFileName, updaterImage},
            {"data/", ""},
            {"data/game.dat", game},
        };
        EXPECT_TRUE(folder == published) << [&] {
            std::string names;
            for (const auto& [name, bytes] : folder)
                names += "  " + name + " (" + std::to_string(bytes.size()) + " bytes)\n";
            return "the folder holds:\n" + names;
        }();
        EXPECT_TRUE(IsRunnable(install / kLauncherFileName));
        EXPECT_TRUE(IsRunnable(install / kUpdaterFileName));
    }
};

TEST_F(SelfUpdateKilled, FrontEndKilledAfterEachChange)
{
    std::vector<std::string> kills;
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 400) << "the front end never ran to its end";
        SCOPED_TRACE("change " + std::to_string(n));
        TempDir install;
        Install(install);
        const fs::path mark = work / ("front-end-" + std::to_string(n));
        const ProcessResult result = RunFrontEnd(install, KillPointEnv("kelra2update", n, mark));
        if (!fs::exists(mark)) {
            // Fewer changes than n: this run went to its end and handed over.
            ASSERT_TRUE(result.exited) << "signal " << result.signal;
            ASSERT_EQ(result.exitCode, 3) << result.output;
            ASSERT_TRUE(WaitForUpdater(install, mark));
            CompleteAndCompare(install);
            break;
        }
        kills.push_back(ReadFile(mark));
        ASSERT_FALSE(result.exited);
        ASSERT_EQ(result.signal, SIGKILL);
        ExpectStartable(install);
        CompleteAndCompare(install);
        if (HasFatalFailure())
            return;
    }
    std::string all;
    for (const auto& k : kills)
        all += k;
    // The kills fell on both files that matter, the updater written and the new launcher
    // downloaded, each at its flush and at its rename.
    ExpectStepsAmong(all, {R"(fsync \S+/ZulLauncher\.kelrapart)",
                           R"(rename \S+/ZulLauncher\.kelrapart \S+/ZulLauncher)",
                           R"(fsync \S+/temp\.data\.kelrapart)",
                           R"(rename \S+/temp\.data\.kelrapart \S+/temp\.data)"});
    std::cout << kills.size() << " kills:\n" << all;
}

TEST_F(SelfUpdateKilled, UpdaterKilledAfterEachChange)
{
    std::vector<std::string> kills;
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 400) << "the updater never ran to its end";
        SCOPED_TRACE("change " + std::to_string(n));
        TempDir install;
        Install(install);
        const fs::path mark = work / ("updater-" + std::to_string(n));
        const ProcessResult result = RunFrontEnd(install, KillPointEnv(kUpdaterFileName, n, mark));
        ASSERT_TRUE(result.exited);
        ASSERT_EQ(result.exitCode, 3) << result.output;
        ASSERT_TRUE(WaitForUpdater(install, mark));
        if (!fs::exists(mark)) {
            // Fewer changes than n: the updater put build B in place and started it.
            EXPECT_EQ(ReadFile(install / "started.txt"), "B \n");
            CompleteAndCompare(install);
            break;
        }
        kills.push_back(ReadFile(mark));
        ExpectStartable(install);
        CompleteAndCompare(install);
        if (HasFatalFailure())
            return;
    }
    std::string all;
    for (const auto& k : kills)
        all += k;
    ExpectStepsAmong(all, {R"(chmod \S+/temp\.data)", R"(fsync \S+/temp\.data)",
                           R"(rename \S+/temp\.data \S+/kelra2launcher)"});
    std::cout << kills.size() << " kills:\n" << all;
}

} // namespace
