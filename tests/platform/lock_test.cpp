/*
 * Checks the single-instance lock between real processes. Each test starts the helper program,
 * which prints its outcome and, if it got the lock, sleeps until killed. Reading the holder's line
 * before starting a rival fixes the order, since that line is printed after the lock is taken. The
 * parameterised tests run once with a runtime folder and once with the temp folder; a separate
 * test, run as root, mixes two users on one lock.
 */
#include "kelra/test/ChildProcess.h"
#include "kelra/test/TempDir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kelra::test::ChildProcess;
using kelra::test::TempDir;
using kelra::test::WriteFile;

struct Where
{
    // Becomes the end of the test's name, so it must keep to letters and digits.
    const char* name;
    bool runtimeDir; // XDG_RUNTIME_DIR set, else the temp folder (TMPDIR)
};

class SingleInstanceLock : public ::testing::TestWithParam<Where>
{
protected:
    std::vector<std::string> env() const
    {
        // The unusable TMPDIR shows that the runtime folder is preferred: a lock placed by TMPDIR
        // could not appear where lockFile looks. In the other case XDG_RUNTIME_DIR is named
        // without a value, which leaves it unset.
        if (GetParam().runtimeDir)
            return {"XDG_RUNTIME_DIR=" + m_dir.path().string(), "TMPDIR=/nonexistent"};
        return {"XDG_RUNTIME_DIR", "TMPDIR=" + m_dir.path().string()};
    }
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{PLATFORM_CHILD};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(argv, env());
    }
    // The path the lock is expected at. For user 1000, "TestLock" gives TestLock.lock in the
    // runtime folder but TestLock-1000.lock in the temp folder, where the number keeps users
    // apart.
    fs::path lockFile(const std::string& name) const
    {
        if (GetParam().runtimeDir)
            return m_dir / (name + ".lock");
        return m_dir / (name + "-" + std::to_string(::getuid()) + ".lock");
    }
    TempDir m_dir;
};

TEST_P(SingleInstanceLock, SecondProcessIsRefusedUntilTheHolderIsKilled)
{
    auto first = start({"lock", "TestLock"});
    ASSERT_EQ(first->readLine(), "locked");
    EXPECT_TRUE(fs::exists(lockFile("TestLock")));

    auto second = start({"lock", "TestLock"});
    EXPECT_EQ(second->readLine(), "refused");

    // Another name is another lock.
    auto other = start({"lock", "OtherLock"});
    EXPECT_EQ(other->readLine(), "locked");

    // The system releases the lock of a killed process.
    first->kill(SIGKILL);
    // kill only sends the signal. Waiting until the process has ended keeps the third one from
    // racing with the release.
    first->wait();
    auto third = start({"lock", "TestLock"});
    EXPECT_EQ(third->readLine(), "locked");
}

TEST_P(SingleInstanceLock, SecondLauncherEndsWithTheHighestExitStatus)
{
    auto first = start({"check"});
    ASSERT_EQ(first->readLine(), "running");
    // The helper passes no name in this mode, so this lock name comes from CheckSingleInstance
    // itself.
    EXPECT_TRUE(fs::exists(lockFile("Vardo2GameLauncher")));
    auto second = start({"check"});
    const auto r = second->wait();
    EXPECT_TRUE(r.exited);
    // An exit status has 8 bits, so 255 is the highest. The empty output shows that the process
    // ended inside CheckSingleInstance, before the helper could print "running".
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.output, "");
}

// A program the holder starts (the updater, the game) must not keep the lock alive after the
// holder is gone.
TEST_P(SingleInstanceLock, ProgramsStartedByTheHolderDoNotInheritTheLock)
{
    const auto pidFile = m_dir / "grandchild.pid";
    // The number is written to a .tmp file and then renamed, so the test never finds the file
    // present but still empty. exec keeps the process id, so the recorded number is also that of
    // the sleep.
    const auto script = m_dir.write("longrun", "#!/bin/sh\necho $$ > " + pidFile.string() +
                                                   ".tmp\nmv " + pidFile.string() + ".tmp " +
                                                   pidFile.string() + "\nexec sleep 300\n");
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);

    // The empty last argument is the program's parameters; the helper accepts this mode only with
    // all three values after it.
    auto holder = start({"lock-then-run", "TestLock", script.string(), ""});
    ASSERT_EQ(holder->readLine(), "started 0");
    // Up to 3000 rounds of 10 ms, about 30 seconds, because the holder does not wait for the
    // script.
    for (int i = 0; i < 3000 && !fs::exists(pidFile); ++i)
        ::usleep(10000);
    ASSERT_TRUE(fs::exists(pidFile));
    const pid_t grandchild = std::stoi(kelra::test::ReadFile(pidFile));

    // The started program is still sleeping here. Had it inherited the lock, the next process
    // would be refused.
    holder->kill(SIGKILL);
    holder->wait();
    auto next = start({"lock", "TestLock"});
    EXPECT_EQ(next->readLine(), "locked");
    ::kill(grandchild, SIGKILL);
}

// An elevated launcher runs as root with the player's runtime folder: whichever of the two
// holds the lock, the other is refused, and a lock file left by one that has ended (a root
// one the player cannot even open among them) blocks nobody.
TEST(SingleInstanceLockAcrossUsers, RootAndThePlayerShareOneLockInThePlayersRuntimeFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a second user";
    // Must stay equal to the number in the setpriv arguments below.
    constexpr uid_t kPlayer = 65534;
    TempDir top;
    // Others may pass through the top folder but not list it, which is enough for the second user
    // to reach the runtime folder and the helper's copy.
    fs::permissions(top.path(), fs::perms::owner_all | fs::perms::others_exec |
                                    fs::perms::group_exec);
    const fs::path runtime = top / "run";
    fs::create_directory(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), kPlayer, kPlayer), 0);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path lock = runtime / "TestLock.lock";
    // A copy the second user can reach (the build folder may be private to root).
    const fs::path child = top / "child";
    fs::copy_file(PLATFORM_CHILD, child);
    fs::permissions(child, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);

    enum class Holder { RootLauncher, PlayerLauncher, OlderRootLauncher };
    const auto start = [&](bool asRoot, const std::vector<std::string>& args) {
        std::vector<std::string> argv;
        // setpriv replaces itself with the helper, so a signal sent to this child reaches the
        // launcher and not a wrapper. Clearing the groups takes away those inherited from root.
        if (!asRoot)
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        argv.push_back(child.string());
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(
            argv, std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.string(), "TMPDIR"});
    };
    const auto launcher = [&](bool asRoot) { return start(asRoot, {"lock", "TestLock"}); };
    struct Case
    {
        const char* name;
        Holder holder;
        bool holderEnds; // before the second launcher starts
    };
    const Case cases[] = {
        {"root holds, the player is refused", Holder::RootLauncher, false},
        {"the player holds, root is refused", Holder::PlayerLauncher, false},
        {"an older root launcher holds a private file, the player is refused",
         Holder::OlderRootLauncher, false},
        {"root ended, the player takes the lock", Holder::RootLauncher, true},
        {"an older root launcher ended, the player takes its private file",
         Holder::OlderRootLauncher, true},
        {"the player ended, root takes the lock", Holder::PlayerLauncher, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A lock file outlives its process. One left by the previous case would bring its owner
        // and mode into this one.
        fs::remove(lock);
        std::unique_ptr<ChildProcess> first;
        if (c.holder == Holder::OlderRootLauncher) {
            // The file must exist before the helper starts, because hold-file opens without
            // creating. Owned by root with mode 0600, it cannot be opened by the player.
            WriteFile(lock, "");
            fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace);
            first = start(true, {"hold-file", lock.string()});
        } else {
            first = launcher(c.holder == Holder::RootLauncher);
        }
        ASSERT_EQ(first->readLine(), "locked");
        if (c.holderEnds) {
            first->kill(SIGKILL);
            first->wait();
        }
        // The second launcher belongs to the other user: root after a player, the player after
        // either kind of root launcher.
        const bool secondAsRoot = c.holder == Holder::PlayerLauncher;
        auto second = launcher(secondAsRoot);
        if (!c.holderEnds) {
            EXPECT_EQ(second->readLine(), "refused");
            continue;
        }
        ASSERT_EQ(second->readLine(), "locked");
        // The second one really holds it: a third launcher of either user is refused.
        EXPECT_EQ(launcher(true)->readLine(), "refused");
        EXPECT_EQ(launcher(false)->readLine(), "refused");
    }
}

// Each TEST_P runs once per folder, with a name ending in /RuntimeDir or /TempDir. The test across
// users is a plain TEST and runs once.
INSTANTIATE_TEST_SUITE_P(Folders, SingleInstanceLock,
                         ::testing::Values(Where{"RuntimeDir", true}, Where{"TempDir", false}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
