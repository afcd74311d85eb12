/*
 * Checks which command lines the game client accepts and how it reads its configuration, first by
 * calling the library functions directly and then by running the real program. The direct tests
 * compare CheckLaunchArguments and ReadGameConfig with tables of expected results. The program
 * tests share a fixture that puts the client, its settings and its configuration in one temporary
 * folder and starts a private display. They judge the client from outside, by the window titles
 * xdotool finds there and by its exit code.
 */
#include "kelra/client/GameClient.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/Desktop.h"
#include "kelra/test/TempDir.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kelra::client::CheckLaunchArguments;

const std::string kToken = "Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4";    // 31 letters and digits
const std::string kTokenLog = "Zy9xWv8uTs7rQp6oNm5lKj4iHg3fEd2"; // the logging one

kelra::DeploymentSettings settings()
{
    kelra::DeploymentSettings s;
    s.launchToken = kToken;
    s.launchTokenLog = kTokenLog;
    return s;
}

TEST(GameClient, AcceptsOnlyTheLaunchersArguments)
{
    struct Case
    {
        std::vector<std::string> args;
        bool accepted;
        bool logging;
    };
    const std::vector<Case> cases = {
        {{kToken}, true, false},
        {{kTokenLog + " --enablelog"}, true, true}, // one parameter text
        {{kTokenLog, "--enablelog"}, true, true},   // split at the blank
        {{}, false, false},
        {{kTokenLog}, false, false},             // the logging token needs its switch
        {{kToken, "--enablelog"}, false, false}, // and the plain one takes none
        {{kToken + " "}, false, false},
        {{kToken.substr(0, 30)}, false, false},
        {{"ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4"}, false, false}, // case differs
        {{kToken, "extra"}, false, false},
        {{kTokenLog + " --enablelog", "more"}, false, false},
    };
    for (const auto& c : cases) {
        // Names the failing row by its arguments, as the expectations below print only the two
        // flags.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = CheckLaunchArguments(c.args, settings());
        EXPECT_EQ(r.accepted, c.accepted);
        EXPECT_EQ(r.logging, c.logging);
    }
    // A deployment without tokens lets nothing start the game, not even empty arguments.
    EXPECT_FALSE(CheckLaunchArguments({}, kelra::DeploymentSettings{}).accepted);
    EXPECT_FALSE(CheckLaunchArguments({"", "--enablelog"}, kelra::DeploymentSettings{}).accepted);
}

TEST(GameClient, ReadsBothFormsOfTheGameConfiguration)
{
    kelra::test::TempDir dir;
    // The launcher's default form, then its save form (runs of blanks), and a tab.
    dir.write("kelra2.cfg", "WIDTH  1920\r\nHEIGHT 1080\r\nBPP  16\r\n"
                            "FREQUENCY             75\r\nWINDOWED              0\r\n"
                            "GAMMA\t3\r\nBROKEN\r\n");
    // The result is compared as a list of pairs, so file order counts. The values must come back
    // without the carriage return, and a key with no value stays in the list with an empty one.
    const auto v = kelra::client::ReadGameConfig(dir / "kelra2.cfg");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"WIDTH", "1920"}, {"HEIGHT", "1080"}, {"BPP", "16"}, {"FREQUENCY", "75"},
        {"WINDOWED", "0"}, {"GAMMA", "3"},     {"BROKEN", ""}};
    EXPECT_EQ(v, expected);
    EXPECT_THROW(kelra::client::ReadGameConfig(dir / "missing.cfg"), std::runtime_error);
}

// The real program on a private X display: its window carries the game's title only when
// the launcher's argument was given.
class ClientProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::copy_file(KELRA2CLIENT, m_dir / "kelra2client");
        m_dir.write("kelra2.settings",
                    "LaunchToken = " + kToken + "\nLaunchTokenLog = " + kTokenLog + "\n");
        m_dir.write("kelra2.cfg", "WIDTH  1280\r\nHEIGHT 1024\r\n");
    }

    // The xcb platform makes Qt open its window on the X display that xdotool searches.
    std::vector<std::string> env() const
    {
        return {"DISPLAY=" + m_x.display(), "QT_QPA_PLATFORM=xcb", "XAUTHORITY"};
    }

    // xdotool takes the name as a regular expression. The anchors demand the whole title, so a
    // longer title that merely contains it does not count.
    bool windowWithTitle(const std::string& title)
    {
        const auto r =
            kelra::test::RunProcess({"/usr/bin/xdotool", "search", "--name", "^" + title + "$"},
                                    {"DISPLAY=" + m_x.display()});
        return r.exited && r.exitCode == 0 && !r.output.empty();
    }

    bool waitForWindow(const std::string& title)
    {
        for (int i = 0; i < 150; ++i) { // up to 30 s on a busy machine
            if (windowWithTitle(title))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // Members are destroyed in reverse order, so the display goes before the folder. A client
    // local to a test body is destroyed before both.
    kelra::test::TempDir m_dir;
    kelra::test::XvfbDisplay m_x;
};

TEST_F(ClientProgram, OpensTheGameWindowForTheLauncher)
{
    for (const auto& args :
         std::vector<std::vector<std::string>>{{kToken}, {kTokenLog, "--enablelog"}}) {
        std::vector<std::string> argv = {(m_dir / "kelra2client").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        kelra::test::ChildProcess client(argv, env());
        EXPECT_TRUE(waitForWindow("Vardo2 - Quintor"));
        // The first client must be gone before the next pass, or its window, which has the same
        // title, would satisfy the second wait.
        client.kill(SIGTERM);
        client.wait();
    }
}

TEST_F(ClientProgram, RefusesAnyOtherStart)
{
    auto e = env();
    e.push_back("KELRA2CLIENT_CLOSE_AFTER_MS=3000");
    kelra::test::ChildProcess client({(m_dir / "kelra2client").string(), "--enablelog"}, e);
    EXPECT_TRUE(waitForWindow("kelra2client"));
    // Checked only once the refusal window is up: before that, the game's title would be absent
    // simply because nothing had opened yet.
    EXPECT_FALSE(windowWithTitle("Vardo2 - Quintor"));
    // No signal is sent here, so the exit code is the one the client itself chose.
    const auto r = client.wait(std::chrono::seconds(60));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 2);
}

} // namespace
