// ZulLauncher.exe of the win64 build as a real Windows process under wine: the command-line
// rule, and the self-update in an installation with a stand-in launcher, every outcome row with
// its exit status, its log line in ZulLauncher.err and the launcher left in place. The server is
// the fault server on loopback. Rows that only Windows has: a download held open by another
// program (then it is copied in), and a folder whose name needs more than one code page. Last,
// the hand-over from kelra2update.exe to ZulLauncher.exe and on to the new launcher.

#include "WineDesktop.h"

#include "../updater/UpdaterFixtures.h"

#include "kelra/common/ServerLists.h"
#include "kelra/test/HttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>

namespace {

using namespace kelra;
using namespace kelra::test;
namespace fs = std::filesystem;

constexpr const char* kListPath = "/update/vardo_2.0.0.1/inc/zullauncher.ini";
// The Windows programs' names (this suite is a Linux program: the updater library it links
// names them without ".exe").
constexpr const char* kWinLauncher = "kelra2launcher.exe";
constexpr const char* kWinUpdater = "ZulLauncher.exe";

std::string Launcher(char build)
{
    return ReadFile(Win64BuildFile(std::string("tests/windows/updater/kelra_test_launcher_") +
                                   static_cast<char>(build - 'A' + 'a') + ".exe"));
}

// An installation: ZulLauncher.exe, optionally launcher build A, settings for the server.
class WinInstallation
{
public:
    WinInstallation(const WineDesktop& wine, const std::string& baseUrl, bool withLauncher,
                    const fs::path& below = {})
        : m_wine(wine), m_folder(m_dir.path() / below)
    {
        fs::create_directories(m_folder);
        fs::copy_file(Win64BuildFile("updater/ZulLauncher.exe"), updater());
        if (withLauncher)
            WriteFile(launcher(), Launcher('A'));
        WriteFile(m_folder / "kelra2.settings", "UpdateBaseUrl=" + baseUrl +
                                                    "\nConnectTimeoutSeconds=5\n"
                                                    "StallTimeoutSeconds=10\n");
    }

    const fs::path& folder() const { return m_folder; }
    fs::path updater() const { return m_folder / kWinUpdater; }
    fs::path launcher() const { return m_folder / kWinLauncher; }
    fs::path download() const { return m_folder / kTempFileName; }
    fs::path log() const { return m_folder / kUpdaterLogName; }
    fs::path started() const { return m_folder / "started.txt"; }
    std::string startedText() const
    {
        return fs::exists(started()) ? ReadFile(started()) : std::string();
    }

    ProcessResult Run(std::vector<std::string> args) const
    {
        return m_wine.run(updater(), std::move(args));
    }

private:
    const WineDesktop& m_wine;
    TempDir m_dir;
    fs::path m_folder;
};

class UpdaterUnderWine : public ::testing::Test
{
protected:
    WineDesktop wine;
};

TEST_F(UpdaterUnderWine, WithoutUpdateArgumentStartsTheLauncherWithoutAWindow)
{
    const std::vector<std::vector<std::string>> lines = {{}, {"--UPDATE"}, {"1", "--update"}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args.empty() ? "(no argument)" : args[0]);
        WinInstallation inst(wine, "http://127.0.0.1:1", true);
        const ProcessResult result = inst.Run(args);
        ASSERT_TRUE(result.exited) << "killed or crashed";
        EXPECT_EQ(result.exitCode, 0);
        ASSERT_TRUE(WaitForLine(inst.started(), std::chrono::seconds(60)));
        EXPECT_EQ(inst.startedText(), "A \n") << "started once, without arguments";
        EXPECT_FALSE(fs::exists(inst.log()));
    }
    WinInstallation empty(wine, "http://127.0.0.1:1", false);
    const ProcessResult result = empty.Run({});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(fs::exists(empty.launcher()));
    EXPECT_FALSE(fs::exists(empty.log()));
}

enum class Server { PublishesB, PublishesOther, Unreachable, Fails };
enum class Hold { None, Download, DownloadAndStaging };

struct WineRow
{
    const char* name;
    Server server;
    bool launcher; // build A in place before the run
    bool download;
    Hold hold;
    const char* log;    // nullptr: no log file at all
    char launcherAfter; // 0: no launcher
    bool startedByUpdater;
    bool downloadStays;
};

// The rows of the updater's outcome table, each as a process in its own installation.
const WineRow kRows[] = {
    {"accepted download", Server::PublishesB, true, true, Hold::None, nullptr, 'B', true, false},
    {"download held open: copied in", Server::PublishesB, true, true, Hold::Download, nullptr,
     'B', true, true},
    {"temp.data missing", Server::PublishesB, true, false, Hold::None, nullptr, 'A', false, false},
    {"CRC differs", Server::PublishesOther, true, true, Hold::None, nullptr, 'A', false, true},
    {"server unreachable", Server::Unreachable, true, true, Hold::None, kLogCheckFailed, 'A',
     false, true},
    {"server error status", Server::Fails, true, true, Hold::None, kLogCheckFailed, 'A', false,
     true},
    {"neither moved nor copied: the old launcher is back", Server::PublishesB, true, true,
     Hold::DownloadAndStaging, kLogApplyFailed, 'A', false, true},
    {"no launcher and none can be put in", Server::PublishesB, false, true,
     Hold::DownloadAndStaging, kLogLauncherMissing, 0, false, true},
};

// Test names carry the row's name rather than its bytes.
void PrintTo(const WineRow& row, std::ostream* out)
{
    *out << row.name;
}

class UpdaterRowsUnderWine : public UpdaterUnderWine,
                             public ::testing::WithParamInterface<WineRow>
{
};

TEST_P(UpdaterRowsUnderWine, EndsWithStatusZeroAndTheLauncherItShould)
{
    const WineRow& row = GetParam();
    HttpServer server;
    std::string baseUrl = server.baseUrl();
    const std::string buildB = Launcher('B');
    if (row.server == Server::Unreachable) {
        std::optional<HttpServer> gone(std::in_place);
        baseUrl = gone->baseUrl();
    } else if (row.server == Server::Fails) {
        server.route(kListPath, HttpResponse::withStatus(500));
    } else {
        const std::string published = row.server == Server::PublishesB ? buildB : Launcher('A');
        server.route(kListPath, HttpResponse::text(server.url("/files/kelra2launcher.exe") + "|" +
                                                   CrcOf(published) + "\r\n"));
    }
    WinInstallation inst(wine, baseUrl, row.launcher);
    if (row.download)
        WriteFile(inst.download(), buildB);

    std::unique_ptr<ChildProcess> holder;
    if (row.hold != Hold::None) {
        holder = wine.start(Win64BuildFile("tests/windows/updater/kelra_test_file_holder.exe"),
                            {WindowsPath(inst.download())});
        // Its console writes lines the Windows way.
        ASSERT_EQ(holder->readLine(std::chrono::seconds(60)), "held\r");
    }
    if (row.hold == Hold::DownloadAndStaging) // where the copy would be made
        fs::create_directory(inst.folder() / (std::string(kWinLauncher) + ".kelrapart"));

    const ProcessResult result = inst.Run({"--update"});
    holder.reset();
    ASSERT_TRUE(result.exited) << "killed after 90 s or crashed, signal " << result.signal;
    EXPECT_EQ(result.exitCode, 0);

    if (row.log) {
        const std::string text = ReadFile(inst.log());
        EXPECT_NE(text.find("] " + AnsiText(row.log) + "\r\n"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    } else {
        EXPECT_FALSE(fs::exists(inst.log())) << ReadFile(inst.log());
    }
    if (row.startedByUpdater) {
        ASSERT_TRUE(WaitForLine(inst.started(), std::chrono::seconds(60)));
        EXPECT_EQ(inst.startedText(), "B \n");
    } else {
        EXPECT_EQ(inst.startedText(), "");
    }
    EXPECT_EQ(fs::exists(inst.download()), row.downloadStays);
    EXPECT_FALSE(fs::exists(inst.folder() / (std::string(kWinLauncher) + ".old")));
    if (!row.launcherAfter) {
        EXPECT_FALSE(fs::exists(inst.launcher()));
        return;
    }
    // The launcher in the folder is the expected build, and it runs.
    EXPECT_TRUE(ReadFile(inst.launcher()) == Launcher(row.launcherAfter)) << "not build "
                                                                            << row.launcherAfter;
    fs::remove(inst.started());
    const ProcessResult probe = wine.run(inst.launcher(), {"probe"});
    ASSERT_TRUE(probe.exited);
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(inst.startedText(), std::string(1, row.launcherAfter) + " probe\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdaterRowsUnderWine, ::testing::ValuesIn(kRows),
                         [](const auto& row) {
                             std::string name = row.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// A game folder whose name is outside every single code page's reach for some players.
TEST_F(UpdaterUnderWine, ReplacesTheLauncherInAFolderWithAccentedName)
{
    HttpServer server;
    const std::string buildB = Launcher('B');
    server.route(kListPath, HttpResponse::text("http://h/kelra2launcher.exe|" + CrcOf(buildB)));
    WinInstallation inst(wine, server.baseUrl(), true, fs::path(u8"Jogos/Vardo2 Ação"));
    WriteFile(inst.download(), buildB);

    const ProcessResult result = inst.Run({"--update"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_TRUE(WaitForLine(inst.started(), std::chrono::seconds(60)));
    EXPECT_EQ(inst.startedText(), "B \n");
    EXPECT_TRUE(ReadFile(inst.launcher()) == buildB) << "not build B";
    EXPECT_FALSE(fs::exists(inst.download()));
    EXPECT_FALSE(fs::exists(inst.log()));
}

// A launcher with the read-only attribute (wine's view of a file without write permission) is
// replaced like any other, and the old one moved aside goes too: an aside copy left behind would
// refuse the next update its place.
TEST_F(UpdaterUnderWine, ReplacesAReadOnlyLauncherUpdateAfterUpdate)
{
    HttpServer server;
    WinInstallation inst(wine, server.baseUrl(), true);
    for (const char build : {'B', 'A'}) {
        SCOPED_TRACE(std::string("to build ") + build);
        const std::string bytes = Launcher(build);
        server.route(kListPath,
                     HttpResponse::text("http://h/kelra2launcher.exe|" + CrcOf(bytes)));
        fs::permissions(inst.launcher(), fs::perms::all, fs::perm_options::remove);
        fs::permissions(inst.launcher(), fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::add);
        WriteFile(inst.download(), bytes);
        fs::remove(inst.started());

        const ProcessResult result = inst.Run({"--update"});
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0);
        ASSERT_TRUE(WaitForLine(inst.started(), std::chrono::seconds(60)));
        EXPECT_EQ(inst.startedText(), std::string(1, build) + " \n");
        EXPECT_TRUE(ReadFile(inst.launcher()) == bytes) << "not build " << build;
        EXPECT_FALSE(fs::exists(inst.folder() / "kelra2launcher.exe.old"))
            << "the old launcher was left aside";
        EXPECT_FALSE(fs::exists(inst.log()));
    }
}

// The whole self-update between the Windows programs: kelra2update.exe finds launcher build A
// out of date, writes the real ZulLauncher.exe beside it, downloads build B as temp.data and
// hands over; ZulLauncher.exe --update checks it, puts it in place and starts it.
TEST_F(UpdaterUnderWine, UpdateEngineHandsOverAndTheNewLauncherStarts)
{
    HttpServer server;
    const std::string buildB = Launcher('B');
    const std::string lists = kListFolder;
    server.route(lists + "active.ini", HttpResponse::text("1"));
    server.route(lists + "zullauncher.ini",
                 HttpResponse::text(server.url("/dl/kelra2launcher.exe") + "|" + CrcOf(buildB) +
                                    "\r\n"));
    server.route("/dl/kelra2launcher.exe", HttpResponse::text(buildB));
    TempDir install;
    WriteFile(install / kWinLauncher, Launcher('A'));
    WriteFile(install / "kelra2.settings", "UpdateBaseUrl=" + server.baseUrl() +
                                               "\nConnectTimeoutSeconds=5\n"
                                               "StallTimeoutSeconds=10\n");
    const fs::path updaterImage = Win64BuildFile("updater/ZulLauncher.exe");

    const ProcessResult engine =
        wine.run(Win64BuildFile("tools/update-cli/kelra2update.exe"),
                 {WindowsPath(install.path()), "--updater-image", WindowsPath(updaterImage)});
    ASSERT_TRUE(engine.exited);
    EXPECT_EQ(engine.exitCode, 3) << "the engine hands over to the updater";
    EXPECT_TRUE(ReadFile(install / kWinUpdater) == ReadFile(updaterImage))
        << "the real updater was written beside the launcher";

    ASSERT_TRUE(WaitForLine(install / "started.txt", std::chrono::seconds(90)));
    EXPECT_EQ(ReadFile(install / "started.txt"), "B \n") << "build B was started, once";
    EXPECT_TRUE(ReadFile(install / kWinLauncher) == buildB) << "not build B";
    EXPECT_FALSE(fs::exists(install / kTempFileName));
    EXPECT_FALSE(fs::exists(install / (std::string(kWinLauncher) + ".old")));
    EXPECT_FALSE(fs::exists(install / kUpdaterLogName)) << ReadFile(install / kUpdaterLogName);
    EXPECT_EQ(server.requestsFor(lists + "zullauncher.ini").size(), 2u)
        << "the engine and the updater each asked once";
}

} // namespace
