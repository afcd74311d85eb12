#include "kelra/bridge/GameStart.h"
#include "kelra/test/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace kelra {
namespace {

namespace fs = std::filesystem;

class FakeSystem : public System
{
public:
    explicit FakeSystem(fs::path exe) : m_exe(std::move(exe)) {}
    fs::path executablePath() const override { return m_exe; }
    bool windowExists(const std::string&) const override { return false; }
    int shellRun(const fs::path& file, const std::string& parameters, unsigned options) override
    {
        runs.push_back({file, parameters, options});
        return result;
    }
    [[noreturn]] void terminateSelf() override { std::abort(); }

    struct Run
    {
        fs::path file;
        std::string parameters;
        unsigned options;
    };
    std::vector<Run> runs;
    int result = 0;

private:
    fs::path m_exe;
};

class FakeTaskbar : public Taskbar
{
public:
    bool ready() const override { return true; }
    bool setState(int state) override
    {
        calls.push_back("state " + std::to_string(state));
        return true;
    }
    bool setProgress(std::uint64_t completed, std::uint64_t total) override
    {
        calls.push_back("progress " + std::to_string(completed) + "/" + std::to_string(total));
        return true;
    }
    std::vector<std::string> calls;
};

// 31 letters and digits each, as the client expects them.
const LaunchTokens kTokens{"A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p", "Z9y8X7w6V5u4T3s2R1q0P9o8N7m6L5k"};

class GameStartTest : public ::testing::Test
{
protected:
    test::TempDir dir;
    FakeSystem system{dir / "kelra2launcher"};
    FakeTaskbar taskbar;
    std::vector<std::string> events;
    GameStarter starter{system, taskbar, kTokens,
                        GameStarter::Hooks{
                            [this] { events.push_back("minimize"); },
                            [this] { events.push_back("versionCheck"); },
                            [this](const std::string& line) { events.push_back("log " + line); },
                        }};
};

TEST_F(GameStartTest, MissingClientTurnsTheTaskbarRedAndLogsCode12)
{
    for (int press = 0; press < 2; ++press) {
        EXPECT_FALSE(starter.PlayGame(false));
    }
    EXPECT_EQ(taskbar.calls, (std::vector<std::string>{"progress 100/100", "state 3",
                                                       "progress 100/100", "state 3"}));
    const std::string line = "log Falha no processamento de checagem ZulLauncher [cod: 12]";
    EXPECT_EQ(events, (std::vector<std::string>{line, line})); // no minimise, no re-check
    EXPECT_TRUE(system.runs.empty());
    EXPECT_FALSE(starter.GameStarted());
}

TEST_F(GameStartTest, AFolderNamedLikeTheClientIsNoClient)
{
    fs::create_directory(dir / "kelra2client");
    EXPECT_FALSE(starter.PlayGame(false));
    EXPECT_TRUE(system.runs.empty());
}

struct StartCase
{
    bool debugLog;
    std::string parameters;
};

TEST_F(GameStartTest, StartsTheClientBesideTheLauncherWithItsToken)
{
    dir.write("kelra2client", "#!/bin/sh\n");
    const StartCase cases[] = {
        {false, kTokens.token},
        {true, kTokens.tokenLog + " --enablelog"},
    };
    for (const auto& c : cases) {
        system.runs.clear();
        taskbar.calls.clear();
        events.clear();
        EXPECT_TRUE(starter.PlayGame(c.debugLog));
        ASSERT_EQ(system.runs.size(), 1u);
        EXPECT_EQ(system.runs[0].file, dir / "kelra2client");
        EXPECT_EQ(system.runs[0].parameters, c.parameters);
        EXPECT_EQ(system.runs[0].parameters.size(), c.debugLog ? 43u : 31u);
        EXPECT_EQ(system.runs[0].options, static_cast<unsigned>(roElevate));
        EXPECT_EQ(taskbar.calls, std::vector<std::string>{"state 0"});
        EXPECT_TRUE(starter.GameStarted());
    }
}

TEST_F(GameStartTest, RepeatedPressReChecksTheVersionFirstAndStartsAnotherClient)
{
    dir.write("kelra2client", "");
    EXPECT_TRUE(starter.PlayGame(false));
    EXPECT_EQ(events, std::vector<std::string>{"minimize"});
    events.clear();
    EXPECT_TRUE(starter.PlayGame(false));
    EXPECT_EQ(events, (std::vector<std::string>{"versionCheck", "minimize"}));
    EXPECT_EQ(system.runs.size(), 2u);
}

TEST_F(GameStartTest, FailedStartStillMinimises)
{
    dir.write("kelra2client", "");
    system.result = -1;
    EXPECT_TRUE(starter.PlayGame(false));
    EXPECT_EQ(events, std::vector<std::string>{"minimize"});
}

TEST_F(GameStartTest, ClientRemovedAfterAStartKeepsGameStarted)
{
    dir.write("kelra2client", "");
    EXPECT_TRUE(starter.PlayGame(false));
    fs::remove(dir / "kelra2client");
    events.clear();
    EXPECT_FALSE(starter.PlayGame(false));
    EXPECT_TRUE(starter.GameStarted());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "versionCheck");
}

// Environment changes are undone at the end of each case.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(Terms, FlagFileLivesInTheUsersConfigFolder)
{
    test::TempDir home;
    ScopedEnv h("HOME", home.path().string());
    {
        ScopedEnv x("XDG_CONFIG_HOME", (home / "xdg").string());
        EXPECT_EQ(TermsFlagPath(), home / "xdg" / "vardo2_validated.ini");
    }
    {
        ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(TermsFlagPath(), home / ".config" / "vardo2_validated.ini");
    }
    {
        ScopedEnv x("XDG_CONFIG_HOME", std::string("relative/dir"));
        EXPECT_EQ(TermsFlagPath(), home / ".config" / "vardo2_validated.ini");
    }
    {
        ScopedEnv x("XDG_CONFIG_HOME", std::string(""));
        EXPECT_EQ(TermsFlagPath(), home / ".config" / "vardo2_validated.ini");
    }
}

TEST(Terms, AcceptCreatesOneEmptyFileAndAnyFileCounts)
{
    test::TempDir home;
    ScopedEnv x("XDG_CONFIG_HOME", (home / "not" / "yet").string());
    EXPECT_FALSE(TermsAccepted());
    AcceptTerms();
    EXPECT_TRUE(TermsAccepted());
    AcceptTerms();
    const auto snapshot = home.snapshot();
    EXPECT_EQ(snapshot.at("not/yet/vardo2_validated.ini"), "");

    test::TempDir other;
    ScopedEnv y("XDG_CONFIG_HOME", other.path().string());
    other.write("vardo2_validated.ini", "written by something else");
    EXPECT_TRUE(TermsAccepted());
    AcceptTerms();
    EXPECT_EQ(other.read("vardo2_validated.ini"), "written by something else");
    std::filesystem::remove(other / "vardo2_validated.ini");
    EXPECT_FALSE(TermsAccepted());
}

TEST(Terms, UnwritableFolderIsSwallowed)
{
    test::TempDir home;
    home.write("blocker", "a file where a folder should be");
    ScopedEnv x("XDG_CONFIG_HOME", (home / "blocker" / "cfg").string());
    EXPECT_NO_THROW(AcceptTerms());
    EXPECT_FALSE(TermsAccepted());
}

} // namespace
} // namespace kelra
