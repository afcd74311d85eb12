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

struct Where
{
    const char* name;
    bool runtimeDir; // XDG_RUNTIME_DIR set, else the temp folder (TMPDIR)
};

class SingleInstanceLock : public ::testing::TestWithParam<Where>
{
protected:
    std::vector<std::string> env() const
    {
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
    first->wait();
    auto third = start({"lock", "TestLock"});
    EXPECT_EQ(third->readLine(), "locked");
}

TEST_P(SingleInstanceLock, SecondLauncherEndsWithTheHighestExitStatus)
{
    auto first = start({"check"});
    ASSERT_EQ(first->readLine(), "running");
    EXPECT_TRUE(fs::exists(lockFile("Vardo2GameLauncher")));
    auto second = start({"check"});
    const auto r = second->wait();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.output, "");
}

// A program the holder starts (the updater, the game) must not keep the lock alive after the
// holder is gone.
TEST_P(SingleInstanceLock, ProgramsStartedByTheHolderDoNotInheritTheLock)
{
    const auto pidFile = m_dir / "grandchild.pid";
    const auto script = m_dir.write("longrun", "#!/bin/sh\necho $$ > " + pidFile.string() +
                                                   ".tmp\nmv " + pidFile.string() + ".tmp " +
                                                   pidFile.string() + "\nexec sleep 300\n");
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);

    auto holder = start({"lock-then-run", "TestLock", script.string(), ""});
    ASSERT_EQ(holder->readLine(), "started 0");
    for (int i = 0; i < 3000 && !fs::exists(pidFile); ++i)
        ::usleep(10000);
    ASSERT_TRUE(fs::exists(pidFile));
    const pid_t grandchild = std::stoi(kelra::test::ReadFile(pidFile));

    holder->kill(SIGKILL);
    holder->wait();
    auto next = start({"lock", "TestLock"});
    EXPECT_EQ(next->readLine(), "locked");
    ::kill(grandchild, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Folders, SingleInstanceLock,
                         ::testing::Values(Where{"RuntimeDir", true}, Where{"TempDir", false}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
