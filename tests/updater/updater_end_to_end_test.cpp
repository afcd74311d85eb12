// The whole self-update across real processes and a real server on loopback: the update
// front end finds launcher build A out of date, writes the updater beside it, downloads build
// B as temp.data and hands over; the updater checks it, puts it in place and starts it. The
// next run finds the launcher current and goes on to the game files.

#include "UpdaterFixtures.h"

#include "kelra/common/ServerLists.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/HttpServer.h"

#include <gtest/gtest.h>

namespace {

using namespace kelra;
using namespace kelra::test;
namespace fs = std::filesystem;

std::string ListPath(const std::string& name)
{
    return std::string(kListFolder) + name;
}

TEST(UpdaterEndToEnd, NewLauncherIsInstalledAndTheNextRunUpdatesTheGame)
{
    HttpServer server;
    TempDir install;
    const std::string buildA = LauncherBuild('A');
    const std::string buildB = LauncherBuild('B');
    const std::string game = "game data, version 7\n";

    WriteProgram(install / kLauncherFileName, buildA);
    WriteFile(install / "kelra2.settings", "UpdateBaseUrl=" + server.baseUrl() +
                                               "\nConnectTimeoutSeconds=5\n"
                                               "StallTimeoutSeconds=10\n");
    server.route(ListPath("active.ini"), HttpResponse::text("1"));
    server.route(ListPath("zullauncher.ini"),
                 HttpResponse::text(server.url("/dl/kelra2launcher") + "|" + CrcOf(buildB) + "\r\n"));
    server.route("/dl/kelra2launcher", HttpResponse::text(buildB));
    server.route(ListPath("folders.ini"), HttpResponse::text("data\r\n"));
    server.route(ListPath("files.ini"),
                 HttpResponse::text(server.url("/f/game.dat") + "|data/game.dat|g=" + CrcOf(game) +
                                    "\r\n"));
    server.route("/f/game.dat", HttpResponse::text(game));
    server.route(ListPath("current_version.ini"), HttpResponse::text("Version=2.0.7\r\n"));

    const std::vector<std::string> argv = {KELRA_UPDATE_CLI_EXE, install.path().string(),
                                           "--updater-image", KELRA_UPDATER_EXE};

    // First run: the launcher is out of date.
    const ProcessResult first = RunProcess(argv, OffscreenEnv());
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.exitCode, 3) << "the front end hands over to the updater";
    const fs::path updater = install / kUpdaterFileName;
    ASSERT_TRUE(fs::exists(updater)) << "the updater was written beside the launcher";
    EXPECT_EQ(ReadFile(updater), ReadFile(KELRA_UPDATER_EXE));
    EXPECT_TRUE(IsRunnable(updater));

    // The updater installs build B and starts it.
    ASSERT_TRUE(WaitForLine(install / "started.txt", std::chrono::seconds(60)));
    ASSERT_TRUE(WaitUntilNotRunning(updater, std::chrono::seconds(30)));
    EXPECT_EQ(ReadFile(install / "started.txt"), "B \n") << "build B was started, once";
    EXPECT_EQ(ReadFile(install / kLauncherFileName), buildB);
    EXPECT_TRUE(IsRunnable(install / kLauncherFileName));
    EXPECT_FALSE(fs::exists(install / kTempFileName));
    EXPECT_FALSE(fs::exists(install / LauncherAsideName()));
    EXPECT_FALSE(fs::exists(install / kUpdaterLogName)) << ReadFile(install / kUpdaterLogName);
    EXPECT_FALSE(fs::exists(install / "data" / "game.dat")) << "game files wait for the next run";
    EXPECT_EQ(server.requestsFor("/f/game.dat").size(), 0u);
    ASSERT_EQ(server.requestsFor(ListPath("zullauncher.ini")).size(), 2u)
        << "the front end and the updater each asked once";

    // Second run: the launcher is current, so the game files come.
    const auto updaterTime = fs::last_write_time(updater);
    const ProcessResult second = RunProcess(argv, OffscreenEnv());
    ASSERT_TRUE(second.exited);
    EXPECT_EQ(second.exitCode, 0) << "up to date";
    EXPECT_EQ(ReadFile(install / "data" / "game.dat"), game);
    EXPECT_EQ(ReadFile(install / kLauncherFileName), buildB);
    EXPECT_EQ(fs::last_write_time(updater), updaterTime) << "a matching updater is not rewritten";
    EXPECT_FALSE(fs::exists(install / kTempFileName));
    EXPECT_EQ(ReadFile(install / "started.txt"), "B \n") << "no second hand-over";
}

} // namespace
