// Who the browser runs as and where its profile lives: never root, always with the browser's
// own sandbox, and no profile folder of a dead launcher left behind.
#include "BrowserFixture.h"
#include "BrowserProfile.h"
#include "kelra/browser/PageUser.h"

#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kelra::browser::test {
namespace {

namespace fs = std::filesystem;

std::string procText(int pid, const char* what)
{
    try {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return {}; // the process ended between the open and the read (ESRCH)
    }
}

// The real user id from /proc/<pid>/status; -1 when the process is gone.
long realUid(int pid)
{
    const std::string status = procText(pid, "status");
    const auto at = status.find("\nUid:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 5));
}

std::string pidNamespace(int pid)
{
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/pid", ec).string();
}

// Sets an environment variable for one test.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

uid_t nobodyUid()
{
    const passwd* account = ::getpwnam("nobody");
    return account ? account->pw_uid : 65534;
}

TEST_F(BrowserTest, BrowserNeverRunsAsRootAndKeepsItsSandbox)
{
    // As root this process stands for an elevated launcher: the browser belongs to the person
    // who asked for the elevation.
    const bool root = ::geteuid() == 0;
    const uid_t expected = root ? nobodyUid() : ::getuid();
    const ScopedEnv asker("PKEXEC_UID", std::to_string(expected));
    server.route(
        "/p.html",
        kelra::test::HttpResponse::text("<p>page</p>").header("Content-Type", "text/html"));
    startOn("/p.html");
    const int browserPid = browser->browserProcessId();
    ASSERT_GT(browserPid, 0);
    EXPECT_EQ(realUid(browserPid), static_cast<long>(expected));

    struct stat profile
    {
    };
    ASSERT_EQ(::stat((dir / "profile").c_str(), &profile), 0);
    EXPECT_EQ(profile.st_uid, expected) << "the profile folder belongs to the browser's user";

    auto tree = Descendants(browserPid);
    tree.insert(browserPid);
    bool sandboxed = false;
    for (const int pid : tree) {
        const std::string command = procText(pid, "cmdline");
        if (command.empty())
            continue; // ended meanwhile
        EXPECT_EQ(command.find("--no-sandbox"), std::string::npos) << pid;
        const long uid = realUid(pid);
        if (uid >= 0) {
            EXPECT_NE(uid, 0) << "a browser process runs as root: " << pid;
        }
        // The sandbox puts the page's processes into namespaces of their own.
        const bool renderer = command.find("--type=renderer") != std::string::npos;
        if (renderer && pidNamespace(pid) != pidNamespace(browserPid))
            sandboxed = true;
    }
    EXPECT_TRUE(sandboxed) << "no renderer in a sandbox of its own";
}

// A desktop program started for the page (the opener of an address the page chose) runs as the
// browser does: as the person who asked for the elevation when this process is root, and not
// at all when root has no such person.
TEST(PageUser, ProgramsForThePageRunAsThePersonWhoAskedAndNeverAsRoot)
{
    struct Row
    {
        const char* pkexecUid; // nullptr: unset
        const char* sudoUid;
        PageStart start;
        long uid; // who it ran as
    };
    const std::string nobody = std::to_string(nobodyUid());
    std::vector<Row> rows;
    if (::geteuid() == 0) {
        rows = {{nobody.c_str(), nullptr, PageStart::Started, nobodyUid()},
                {nullptr, nobody.c_str(), PageStart::Started, nobodyUid()},
                {nullptr, nullptr, PageStart::NoUser, -1},
                {"0", nullptr, PageStart::NoUser, -1},
                {"65534x", "", PageStart::NoUser, -1}};
    } else {
        rows = {{nullptr, nullptr, PageStart::Started, static_cast<long>(::getuid())}};
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pkexecUid ? row.pkexecUid : "-") + " " +
                     (row.sudoUid ? row.sudoUid : "-"));
        kelra::test::TempDir dir;
        fs::permissions(dir.path(), fs::perms::all);
        const auto opener = dir.write(
            "opener", "#!/bin/sh\n{ id -u; printf '%s\\n' \"$@\"; } > \"" +
                          (dir / "ran.tmp").string() + "\"\nmv \"" + (dir / "ran.tmp").string() +
                          "\" \"" + (dir / "ran").string() + "\"\n");
        fs::permissions(opener, fs::perms::all);
        ScopedEnv pkexec("PKEXEC_UID", row.pkexecUid ? row.pkexecUid : "");
        ScopedEnv sudo("SUDO_UID", row.sudoUid ? row.sudoUid : "");
        if (!row.pkexecUid)
            ::unsetenv("PKEXEC_UID");
        if (!row.sudoUid)
            ::unsetenv("SUDO_UID");
        const std::string address = "https://vardo2.example/a b?x=$(id)";
        EXPECT_EQ(StartAsPageUser(opener.string(), {address}), row.start);
        if (row.start != PageStart::Started) {
            EXPECT_FALSE(fs::exists(dir / "ran")); // nothing was started that could write it
            continue;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(dir / "ran") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(kelra::test::ReadFile(dir / "ran"),
                  std::to_string(row.uid) + "\n" + address + "\n");
    }
    // A program that is not there starts nothing.
    const ScopedEnv asker("PKEXEC_UID", nobody);
    EXPECT_EQ(StartAsPageUser("kelra-no-such-program", {}), PageStart::NotStarted);
}

TEST_F(BrowserTest, ProfileFoldersOfDeadLaunchersAreRemovedAndLiveOnesKept)
{
    const fs::path temp = dir / "tmp";
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
    const ScopedEnv tmpdir("TMPDIR", temp.string());

    // Left by a launcher that was killed: files, a folder, and a link out that must not be
    // followed.
    const fs::path stale = temp / (std::string(kTempProfilePrefix) + "stale1");
    fs::create_directories(stale / "Default" / "Cache");
    dir.write("tmp/" + stale.filename().string() + "/Default/Preferences", "{}");
    dir.write("outside/keep.txt", "keep");
    fs::create_directory_symlink(dir / "outside", stale / "Default" / "link");
    // Held by a launcher that still runs.
    const fs::path live = temp / (std::string(kTempProfilePrefix) + "live01");
    fs::create_directories(live);
    const int held = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Not ours by name.
    fs::create_directories(temp / "other-program");

    server.route(
        "/p.html",
        kelra::test::HttpResponse::text("<p>page</p>").header("Content-Type", "text/html"));
    kelra::DeployBrowserRuntime(dir.path());
    browser = std::make_unique<OffscreenBrowser>(ui, recorder.handlers());
    BrowserSettings settings;
    settings.url = server.url("/p.html");
    settings.runtimeFolder = dir / "launcher";
    browser->start(settings);
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.mainLoadEnds() > 0; }, 90s));

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(kelra::test::ReadFile(dir / "outside" / "keep.txt"), "keep");
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(temp / "other-program"));
    std::vector<fs::path> ours;
    for (const auto& entry : fs::directory_iterator(temp)) {
        if (entry.path().filename().string().rfind(kTempProfilePrefix, 0) == 0 &&
            entry.path() != live)
            ours.push_back(entry.path());
    }
    ASSERT_EQ(ours.size(), 1u) << "this run's own profile folder";

    ui.runAndWait([&] { browser.reset(); });
    EXPECT_FALSE(fs::exists(ours[0])) << "a run removes its own folder at its end";
    EXPECT_TRUE(fs::exists(live));
    ::close(held);
}

} // namespace
} // namespace kelra::browser::test
