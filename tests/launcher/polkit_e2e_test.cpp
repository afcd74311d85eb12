// Elevation against the real polkit: the suite's own system bus and polkitd, an unprivileged
// test user, and a rules file that answers in place of a person at the prompt.

#include "LauncherHarness.h"
#include "PolkitSession.h"
#include "kelra/common/Crc32.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace kelra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLong = 90s;

// Before gtest or anything else starts a thread.
std::string g_noPolkitReason;
const bool g_privateMounts = EnterPrivateMounts(g_noPolkitReason);

std::string ProcText(int pid, const char* what)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

long RealUid(int pid)
{
    const std::string status = ProcText(pid, "status");
    const auto at = status.find("\nUid:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 5));
}

std::string EnvOf(int pid, const std::string& name)
{
    const std::string env = ProcText(pid, "environ");
    std::size_t at = 0;
    while (at < env.size()) {
        const auto end = env.find('\0', at);
        const std::string entry = env.substr(at, end - at);
        if (entry.rfind(name + "=", 0) == 0)
            return entry.substr(name.size() + 1);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

std::set<int> Descendants(int root)
{
    std::set<int> found{root};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string stat = ProcText(std::stoi(name), "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            const int parent = std::atoi(stat.c_str() + close + 4);
            if (found.count(parent) && found.insert(std::stoi(name)).second)
                grew = true;
        }
    }
    found.erase(root);
    return found;
}

class PolkitRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_privateMounts)
            GTEST_SKIP() << g_noPolkitReason;
    }

    // A launcher installation reachable by the test user, a game client that records who it
    // runs as, and folders of the user's session.
    void install(PolkitSession& polkit, bool userOwnsTheGame)
    {
        fs::permissions(h.temp.path(), fs::perms::all);
        h.serveNewsPage();
        h.serveUpdateLists();
        const auto client = h.installDir / "kelra2client";
        std::ofstream script(client, std::ios::binary);
        script << "#!/bin/sh\nd=\"" << h.temp.path().string() << "/client\"\n"
               << "{ id -u; printf '%s\\n' \"$@\"; } > \"$d/tmp\"\nmv \"$d/tmp\" \"$d/ran\"\n";
        script.close();
        fs::permissions(client, fs::perms::owner_all | fs::perms::group_exec |
                                    fs::perms::others_exec | fs::perms::group_read |
                                    fs::perms::others_read);
        fs::create_directories(h.temp / "client");
        fs::permissions(h.temp / "client", fs::perms::all);
        for (const auto& folder : {h.configHome, h.temp / "run", h.temp / "home"})
            polkit.giveToUser(folder);
        if (userOwnsTheGame)
            polkit.giveToUser(h.installDir);
        h.runAs = polkit.runAsUser();
    }

    // The main window once the page is up; accepts the terms and presses play.
    XWindowInfo playFromTheMainWindow()
    {
        const auto main = h.desktop->waitForWindow(
            kLauncherTitle, 1202, 703, [](const XWindowInfo& w) { return w.viewable; }, kLong);
        EXPECT_TRUE(main) << "no main window on the display";
        if (!main)
            return {};
        const auto accept = h.waitForRecord("rect-accept", "", kLong);
        const auto play = h.waitForRecord("rect-play", "", kLong);
        EXPECT_TRUE(accept && play);
        EXPECT_TRUE(h.waitForRecord("appPlayGameStatus", "enable", kLong)) << "play never enabled";
        if (!accept || !play)
            return *main;
        Click(*h.desktop, OnScreen(*main, accept->value));
        EXPECT_TRUE(h.waitForRecord("terms", "hidden", kLong)) << "the terms stayed up";
        Click(*h.desktop, OnScreen(*main, play->value));
        EXPECT_TRUE(WaitForFile(h.temp / "client/ran", kLong)) << "the client never started";
        return *main;
    }

    // The elevated launcher's main window once its page is up and the terms are accepted.
    XWindowInfo acceptTerms()
    {
        const auto main = h.desktop->waitForWindow(
            kLauncherTitle, 1202, 703, [](const XWindowInfo& w) { return w.viewable; }, kLong);
        EXPECT_TRUE(main) << "no main window on the display";
        const auto accept = h.waitForRecord("rect-accept", "", kLong);
        EXPECT_TRUE(accept);
        if (!main || !accept)
            return {};
        Click(*h.desktop, OnScreen(*main, accept->value));
        EXPECT_TRUE(h.waitForRecord("terms", "hidden", kLong)) << "the terms stayed up";
        return *main;
    }

    // A program that writes who it runs as and its arguments to the file `record`, one a line
    // (the file appears whole), and adds who it ran as to `record`.all each time.
    fs::path recorder(const std::string& name, const fs::path& record) const
    {
        const auto path = h.temp / name;
        const std::string r = record.string();
        std::ofstream script(path, std::ios::binary);
        script << "#!/bin/sh\nid -u >> \"" << r << ".all\"\n{ id -u; printf '%s\\n' \"$@\"; } > \""
               << r << ".tmp\"\nmv \"" << r << ".tmp\" \"" << r << "\"\n";
        script.close();
        fs::permissions(path, fs::perms::all);
        return path;
    }

    std::string clientUid() const
    {
        const std::string text = ReadText(h.temp / "client/ran");
        return text.substr(0, text.find('\n'));
    }

    LauncherHarness h;
};

TEST_F(PolkitRun, GameFolderOfTheUserPlaysAsTheUserWithoutAnyPrompt)
{
    PolkitSession polkit(h.temp.path(), true); // pkexec would be allowed: it must not be used
    install(polkit, true);
    auto launcher = h.startLauncher("launcher.log");
    const auto main = playFromTheMainWindow();
    ASSERT_GT(main.pid, 0);
    EXPECT_EQ(main.pid, launcher->pid()) << "the launcher restarted itself";
    EXPECT_EQ(RealUid(main.pid), static_cast<long>(polkit.uid()));
    EXPECT_EQ(clientUid(), std::to_string(polkit.uid())) << "the client went through pkexec";
}

TEST_F(PolkitRun, FolderOnlyRootCanWriteRestartsTheLauncherThroughPkexec)
{
    PolkitSession polkit(h.temp.path(), true);
    install(polkit, false);
    auto launcher = h.startLauncher("launcher.log");
    const auto main = playFromTheMainWindow();
    ASSERT_GT(main.pid, 0);
    EXPECT_EQ(RealUid(main.pid), 0) << "the launcher on the display is the elevated one";
    EXPECT_EQ(EnvOf(main.pid, "PKEXEC_UID"), std::to_string(polkit.uid()));
    EXPECT_EQ(clientUid(), "0") << "an elevated launcher starts the client elevated";

    // The browser belongs to the person who asked, with its sandbox on.
    int browsers = 0;
    bool sandboxed = false;
    for (const int pid : Descendants(main.pid)) {
        const std::string command = ProcText(pid, "cmdline");
        const long uid = RealUid(pid);
        if (command.find("chromium") == std::string::npos || uid < 0)
            continue; // not the browser's, or ended meanwhile
        ++browsers;
        EXPECT_EQ(uid, static_cast<long>(polkit.uid())) << pid;
        EXPECT_EQ(command.find("--no-sandbox"), std::string::npos) << pid;
        std::error_code ec;
        if (command.find("--type=renderer") != std::string::npos &&
            fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec) !=
                fs::read_symlink("/proc/" + std::to_string(main.pid) + "/ns/pid", ec))
            sandboxed = true;
    }
    EXPECT_GT(browsers, 0);
    EXPECT_TRUE(sandboxed) << "no renderer in a sandbox of its own";

    // The first launcher waited for the answer, then ended as after any elevation restart.
    // (Looked at last: the harness ends the rest of its process group with it.)
    const auto first = launcher->poll();
    ASSERT_TRUE(first) << "the unprivileged launcher is still there";
    EXPECT_EQ(*first, 0);
}

// The hand-over to the updater and its restart of the launcher, in a folder the user owns (all
// as the user, no prompt) and in one only root can write (all elevated, one prompt at first).
class PolkitHandOver : public PolkitRun, public ::testing::WithParamInterface<bool>
{
};

TEST_P(PolkitHandOver, LauncherHandsOverToTheUpdaterAndComesBackAsTheSameUser)
{
    const bool userOwnsTheGame = GetParam();
    PolkitSession polkit(h.temp.path(), true);
    install(polkit, userOwnsTheGame);
    // A newer launcher on the server: the same program with a few more bytes at its end.
    const auto served = h.temp / "served-launcher";
    fs::copy_file(h.installDir / "kelra2launcher", served);
    std::ofstream(served, std::ios::app | std::ios::binary) << "\nnewer build\n";
    h.server.route(
        "/update/vardo_2.0.0.1/inc/zullauncher.ini",
        HttpResponse::text(h.server.url("/files/new-launcher") + "|" + CrcText(FileCRC32(served))));
    h.server.route("/files/new-launcher", HttpResponse::fromFile(served));

    auto launcher = h.startLauncher("launcher.log");
    // The updater replaces the launcher and starts it again: one more main window, of a new
    // process, still elevated and still with the player's browser.
    ASSERT_TRUE(h.desktop->waitForWindow(
        kLauncherTitle, 1202, 703, [](const XWindowInfo& w) { return w.viewable; }, kLong));
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (ReadText(h.installDir / "kelra2launcher") != ReadText(served) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    ASSERT_EQ(ReadText(h.installDir / "kelra2launcher"), ReadText(served)) << "no hand-over";
    const auto main = playFromTheMainWindow();
    ASSERT_GT(main.pid, 0);
    const long expected = userOwnsTheGame ? static_cast<long>(polkit.uid()) : 0;
    EXPECT_EQ(RealUid(main.pid), expected);
    EXPECT_EQ(clientUid(), std::to_string(expected));
}

// A link of the elevated launcher's page (an address the page chose) opens as the player who
// accepted the prompt, as the page's browser runs: never as root.
TEST_F(PolkitRun, ALinkOfTheElevatedLaunchersPageOpensAsThePlayer)
{
    PolkitSession polkit(h.temp.path(), true);
    install(polkit, false);
    const auto opened = h.temp / "client/opened";
    polkit.bind(recorder("xdg-open", opened), "/usr/bin/xdg-open");
    auto launcher = h.startLauncher("launcher.log");
    const auto main = acceptTerms();
    ASSERT_GT(main.pid, 0);
    EXPECT_EQ(RealUid(main.pid), 0) << "the launcher on the display is the elevated one";
    const auto forum = h.waitForRecord("rect-link-forum", "", kLong);
    ASSERT_TRUE(forum);
    Click(*h.desktop, OnScreen(main, forum->value));
    ASSERT_TRUE(WaitForFile(opened, kLong)) << "the link was not opened";
    EXPECT_EQ(ReadText(opened), std::to_string(polkit.uid()) + "\nhttps://vardo2.example/forum\n");
}

// A bus address the player's programs set (libdbus runs the program a "unixexec:" address
// names) crosses neither the prompt nor into anything the elevated launcher connects to.
TEST_F(PolkitRun, ABusAddressThePlayerSetNeverRunsAsRoot)
{
    PolkitSession polkit(h.temp.path(), true);
    install(polkit, false);
    const auto ran = h.temp / "client/bus-program-ran";
    const auto program = recorder("bus-program", ran);
    auto launcher = h.startLauncher("launcher.log", {},
                                    {"DBUS_SESSION_BUS_ADDRESS=unixexec:path=" + program.string()});
    // The elevated launcher's whole run: its toolkit, its taskbar, its update and the game.
    const auto main = playFromTheMainWindow();
    ASSERT_GT(main.pid, 0);
    EXPECT_EQ(RealUid(main.pid), 0) << "the launcher on the display is the elevated one";
    EXPECT_EQ(EnvOf(main.pid, "DBUS_SESSION_BUS_ADDRESS"), "");
    const std::string uids = ReadText(ran.string() + ".all");
    EXPECT_EQ(("\n" + uids).find("\n0\n"), std::string::npos) << "ran as root:\n" << uids;
}

INSTANTIATE_TEST_SUITE_P(Folders, PolkitHandOver, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "OwnedByTheUser" : "OnlyRootCanWrite";
                         });

TEST_F(PolkitRun, RefusedElevationEndsTheLauncherQuietly)
{
    PolkitSession polkit(h.temp.path(), false);
    install(polkit, false);
    auto launcher = h.startLauncher("launcher.log");
    const auto status = launcher->waitFor(kLong);
    ASSERT_TRUE(status) << "the launcher kept running after the refusal";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(h.desktop->windows(kLauncherTitle).empty());
    EXPECT_FALSE(fs::exists(h.installDir / "kelra2launcher.err"));
    EXPECT_FALSE(fs::exists(h.temp / "client/ran"));
}

} // namespace
} // namespace kelra::test
