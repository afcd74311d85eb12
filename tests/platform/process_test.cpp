#include "EnvGuard.h"
#include "kelra/platform/Platform.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/TempDir.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kelra::ShellRun;
using kelra::test::TempDir;
using namespace std::chrono_literals;

// A program that writes the parameters it got beside itself ("args": the count, then each
// one in brackets) and ends with the code given as "code=N", or kills itself on "die".
constexpr const char* kRecorder = R"(#!/bin/sh
dir=$(dirname "$0")
{ echo $#; for a in "$@"; do echo "[$a]"; done; } > "$dir/args.tmp"
mv "$dir/args.tmp" "$dir/args"
code=0
for a in "$@"; do
  case $a in
    code=*) code=${a#code=} ;;
    die) kill -9 $$ ;;
  esac
done
exit $code
)";

fs::path makeExecutable(const TempDir& dir, const std::string& name, const std::string& text)
{
    const auto path = dir.write(name, text);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    return path;
}

std::string waitForFile(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return fs::exists(path) ? kelra::test::ReadFile(path) : std::string("(missing)");
}

TEST(ShellRun, StartsWithParametersSplitAtBlanks)
{
    struct Case
    {
        std::string parameters;
        unsigned options;
        int result;
        std::string args;
    };
    const Case cases[] = {
        {"", kelra::roWait, 0, "0\n"},
        {"1", kelra::roWait, 0, "1\n[1]\n"},
        {"a b", kelra::roWait, 0, "2\n[a]\n[b]\n"},
        {"  a \t  b  ", kelra::roWait, 0, "2\n[a]\n[b]\n"},
        {"--update", kelra::roWait | kelra::roHidden, 0, "1\n[--update]\n"},
        {"code=7", kelra::roWait, 7, "1\n[code=7]\n"},
        {"x code=255", kelra::roWait, 255, "2\n[x]\n[code=255]\n"},
        // A program ended by a signal reports as a shell does.
        {"die", kelra::roWait, 128 + 9, "1\n[die]\n"},
        // Not waiting: 0 at once, whatever the program ends with.
        {"code=3", 0, 0, "1\n[code=3]\n"},
        {"", 0, 0, "0\n"},
        // Without an elevation service roElevate starts the program as it is.
        {"e", kelra::roElevate | kelra::roWait, 0, "1\n[e]\n"},
    };
    EnvGuard env;
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.parameters + "' options " + std::to_string(c.options));
        TempDir dir;
        const auto program = makeExecutable(dir, "prog", kRecorder);
        EXPECT_EQ(ShellRun(program, c.parameters, c.options), c.result);
        EXPECT_EQ(waitForFile(dir / "args"), c.args);
    }
}

TEST(ShellRun, ProgramThatCannotStartGivesMinusOne)
{
    TempDir dir;
    const auto notExecutable = dir.write("plain.txt", "#!/bin/sh\nexit 0\n");
    fs::create_directory(dir / "folder");
    for (const unsigned options : {0u, unsigned(kelra::roWait), unsigned(kelra::roElevate)}) {
        EXPECT_EQ(ShellRun(dir / "missing", "", options), -1);
        EXPECT_EQ(ShellRun(dir / "missing", "a b", options), -1);
        EXPECT_EQ(ShellRun(notExecutable, "", options), -1);
        EXPECT_EQ(ShellRun(dir / "folder", "", options), -1);
    }
}

// An elevation service is a pkexec on the search path in a graphical session. A stand-in
// pkexec records how it was called and runs the program, or refuses like the real one.
TEST(ShellRun, ElevatesThroughPkexecWhenAnAgentCanAnswer)
{
    TempDir dir;
    const auto program = makeExecutable(dir, "prog", kRecorder);
    fs::create_directory(dir / "bin");
    makeExecutable(dir, "bin/pkexec",
                   "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/pkexec-args\"\n"
                   "[ -f \"$(dirname \"$0\")/refuse\" ] && exit 126\nexec \"$@\"\n");
    EnvGuard env;
    env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    env.set("DISPLAY", ":0");
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    ASSERT_TRUE(kelra::IsUACEnabled());

    // A relative file name reaches pkexec as an absolute path.
    const auto cwd = fs::current_path();
    fs::current_path(dir.path());
    const int rc = ShellRun("prog", "x code=4", kelra::roElevate | kelra::roWait);
    fs::current_path(cwd);
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(waitForFile(dir / "bin/pkexec-args"), program.string() + " x code=4\n");
    EXPECT_EQ(waitForFile(dir / "args"), "2\n[x]\n[code=4]\n");

    // Without roElevate pkexec plays no part.
    fs::remove(dir / "bin/pkexec-args");
    EXPECT_EQ(ShellRun(program, "", kelra::roWait), 0);
    EXPECT_FALSE(fs::exists(dir / "bin/pkexec-args"));

    // A dismissed or refused prompt is a start that failed.
    dir.write("bin/refuse", "");
    EXPECT_EQ(ShellRun(program, "", kelra::roElevate | kelra::roWait), -1);
}

TEST(ShellRun, ElevationServiceNeedsPkexecAndAGraphicalSession)
{
    TempDir dir;
    fs::create_directory(dir / "bin");
    makeExecutable(dir, "bin/pkexec", "#!/bin/sh\nexit 0\n");
    struct Case
    {
        bool pkexecOnPath;
        const char* display;
        const char* wayland;
        const char* bus;
        bool enabled;
    };
    const Case cases[] = {
        {true, ":0", nullptr, "unix:path=/x", true},
        {true, nullptr, "wayland-0", "unix:path=/x", true},
        {true, nullptr, nullptr, "unix:path=/x", false},
        {true, ":0", nullptr, nullptr, false},
        {false, ":0", nullptr, "unix:path=/x", fs::exists("/usr/bin/pkexec")},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        env.set("PATH", c.pkexecOnPath ? (dir / "bin").string() + ":/bin" : std::string("/bin"));
        c.display ? env.set("DISPLAY", c.display) : env.unset("DISPLAY");
        c.wayland ? env.set("WAYLAND_DISPLAY", c.wayland) : env.unset("WAYLAND_DISPLAY");
        c.bus ? env.set("DBUS_SESSION_BUS_ADDRESS", c.bus) : env.unset("DBUS_SESSION_BUS_ADDRESS");
        env.unset("XDG_RUNTIME_DIR");
        EXPECT_EQ(kelra::IsUACEnabled(), c.enabled)
            << c.pkexecOnPath << " " << (c.display ? c.display : "-") << " "
            << (c.wayland ? c.wayland : "-") << " " << (c.bus ? c.bus : "-");
    }
}

TEST(Process, TerminateSelfEndsAtOnceWith255)
{
    const auto r = kelra::test::RunProcess({PLATFORM_CHILD, "terminate"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.output, "") << "exit handlers must not run";
}

TEST(Process, AdministratorMeansTheRightToWriteTheProgramsFolder)
{
    TempDir dir;
    fs::copy_file(PLATFORM_CHILD, dir / "child");
    EXPECT_EQ(kelra::test::RunProcess({(dir / "child").string(), "is-admin"}).output, "1\n");
    if (::geteuid() != 0) {
        // Root writes everywhere; a read-only folder only tells for a user.
        fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);
        const auto r = kelra::test::RunProcess({(dir / "child").string(), "is-admin"});
        fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(r.output, "0\n");
    }
}

} // namespace
