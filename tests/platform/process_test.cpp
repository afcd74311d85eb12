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

TEST(ShellRun, StartsWithParametersSplitAsTheProgramsRuntimeWould)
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
        // Quotes keep blanks inside one parameter; an escaped quote is part of it.
        {R"("a b" c)", kelra::roWait, 0, "2\n[a b]\n[c]\n"},
        {R"(say \"hi\" "" end)", kelra::roWait, 0, "4\n[say]\n[\"hi\"]\n[]\n[end]\n"},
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

// A caller without the right to write its own folder: the platform child in a folder it
// cannot write, run as an unprivileged user. Its stand-in pkexec, bound over pkexec's fixed
// place in a mount namespace of the child's own (pkexec is never looked up anywhere else),
// records how it was called, one argument a line, and runs the command or refuses it with the
// code given in the file "refuse". Needs root, for the namespace and the other user.
class ElevationRig
{
public:
    static bool possible() { return ::geteuid() == 0 && fs::exists("/usr/bin/pkexec"); }
    static constexpr const char* kWhyNot =
        "needs root and /usr/bin/pkexec: the stand-in pkexec is bound over its fixed place";

    ElevationRig()
    {
        fs::permissions(dir.path(), fs::perms::all); // reachable for the unprivileged user
        fs::create_directories(dir / "ro");
        fs::create_directories(dir / "rw/bin");
        fs::permissions(dir / "rw", fs::perms::all);
        fs::permissions(dir / "rw/bin", fs::perms::all);
        fs::copy_file(PLATFORM_CHILD, dir / "ro/child");
        fs::copy_file(PLATFORM_CHILD, dir / "rw/child");
        fs::permissions(dir / "rw/child", fs::perms::all);
        program = makeExecutable(
            dir, "rw/prog", std::string(kRecorder).insert(10, "pwd > \"$(dirname \"$0\")/pwd\"\n"));
        fs::permissions(program, fs::perms::all);
        const std::string bin = (dir / "rw/bin").string();
        pkexec =
            makeExecutable(dir, "rw/bin/pkexec",
                           "#!/bin/sh\nd='" + bin +
                               "'\nprintf '%s\\n' \"$@\" > \"$d/pkexec-args\"\n"
                               "[ -f \"$d/refuse\" ] && exit $(cat \"$d/refuse\")\nexec \"$@\"\n");
        fs::permissions(pkexec, fs::perms::all);
    }

    // The child (from "ro" or "rw") runs ShellRun in folder rw and says its result.
    std::string run(const char* folder, const std::string& parameters, unsigned options) const
    {
        return runWith(folder, parameters, options, {});
    }
    std::string runWith(const char* folder, const std::string& parameters, unsigned options,
                        const std::vector<std::string>& session) const
    {
        std::vector<std::string> argv = {"/usr/bin/unshare",
                                         "--mount",
                                         "--propagation",
                                         "private",
                                         "/bin/sh",
                                         "-c",
                                         "mount --bind \"$0\" /usr/bin/pkexec && exec \"$@\"",
                                         pkexec.string(),
                                         "/usr/bin/setpriv",
                                         "--reuid=65534",
                                         "--regid=65534",
                                         "--clear-groups"};
        argv.insert(argv.end(),
                    {(dir / folder / "child").string(), "shell-run", (dir / "rw").string(),
                     program.string(), parameters, std::to_string(options)});
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin", "DISPLAY=:5", "DBUS_SESSION_BUS_ADDRESS=" + kBus,
            "LANG=pt_BR.UTF-8",   "XAUTHORITY", "WAYLAND_DISPLAY",
            "XDG_RUNTIME_DIR",    "LC_ALL",     "HOME=" + (dir / "rw").string()};
        env.insert(env.end(), session.begin(), session.end());
        return kelra::test::RunProcess(argv, env).output;
    }

    // The session bus of the unprivileged user (65534) in its runtime folder.
    inline static const std::string kBus = "unix:path=/run/user/65534/bus";
    TempDir dir;
    fs::path program;
    fs::path pkexec;
};

TEST(ShellRun, CallerWithoutRightsElevatesThroughPkexecWithTheSessionHandedOn)
{
    if (!ElevationRig::possible())
        GTEST_SKIP() << ElevationRig::kWhyNot;
    ElevationRig rig;
    // Words reach the program one by one, never through a shell.
    const std::string hostile = "x $(touch${IFS}pwned) ;touch${IFS}pwned2 code=4";
    EXPECT_EQ(rig.run("ro", hostile, kelra::roElevate | kelra::roWait), "4\n");
    const std::string rw = (rig.dir / "rw").string();
    EXPECT_EQ(waitForFile(rig.dir / "rw/bin/pkexec-args"),
              "/usr/bin/env\n--chdir=" + rw +
                  "\nDISPLAY=:5\nDBUS_SESSION_BUS_ADDRESS=" + ElevationRig::kBus +
                  "\n"
                  "LANG=pt_BR.UTF-8\n" +
                  rig.program.string() + "\nx\n$(touch${IFS}pwned)\n;touch${IFS}pwned2\ncode=4\n");
    EXPECT_EQ(waitForFile(rig.dir / "rw/args"),
              "4\n[x]\n[$(touch${IFS}pwned)]\n[;touch${IFS}pwned2]\n[code=4]\n");
    EXPECT_EQ(waitForFile(rig.dir / "rw/pwd"), rw + "\n") << "the caller's working folder";
    EXPECT_FALSE(fs::exists(rig.dir / "rw/pwned") || fs::exists(rig.dir / "rw/pwned2"));
}

// What a program of the player's may have put in the environment does not reach root: values
// that fail their checks stay behind, and a pkexec on the search path is never run.
TEST(ShellRun, OnlyCheckedSessionValuesCrossAndPkexecComesFromItsFixedPlace)
{
    if (!ElevationRig::possible())
        GTEST_SKIP() << ElevationRig::kWhyNot;
    ElevationRig rig;
    const auto decoy = makeExecutable(rig.dir, "rw/decoy/pkexec",
                                      "#!/bin/sh\ntouch '" + (rig.dir / "rw/decoy-ran").string() +
                                          "'\nexec \"$@\"\n");
    fs::permissions(decoy, fs::perms::all);
    fs::permissions(rig.dir / "rw/decoy", fs::perms::all);
    EXPECT_EQ(
        rig.runWith("ro", "a", kelra::roElevate | kelra::roWait,
                    {"PATH=" + (rig.dir / "rw/decoy").string() + ":/usr/bin:/bin",
                     "DISPLAY=evil.example:0",
                     "DBUS_SESSION_BUS_ADDRESS=unixexec:path=/bin/sh,argv1=-c", "LANG=/tmp/locale",
                     "XAUTHORITY=/etc/shadow", // root's file, not the caller's
                     "WAYLAND_DISPLAY=../../tmp/sock", "XDG_RUNTIME_DIR=/tmp"}),
        "0\n");
    EXPECT_EQ(waitForFile(rig.dir / "rw/bin/pkexec-args"),
              "/usr/bin/env\n--chdir=" + (rig.dir / "rw").string() + "\n" + rig.program.string() +
                  "\na\n");
    EXPECT_FALSE(fs::exists(rig.dir / "rw/decoy-ran")) << "a pkexec from the search path ran";
}

TEST(ShellRun, RefusedElevationIsMinusOneAlsoWithoutWaiting)
{
    struct Case
    {
        const char* refuse; // pkexec's answer; nullptr: it runs the program
        unsigned options;
        std::string result;
    };
    const Case cases[] = {
        {nullptr, kelra::roElevate, "0\n"},
        {"126", kelra::roElevate, "-1\n"}, // the prompt was dismissed
        {"127", kelra::roElevate, "-1\n"}, // not authorised
        {"126", kelra::roElevate | kelra::roWait, "-1\n"},
        {"127", kelra::roElevate | kelra::roWait, "-1\n"},
    };
    if (!ElevationRig::possible())
        GTEST_SKIP() << ElevationRig::kWhyNot;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.refuse ? c.refuse : "allowed") + " options " +
                     std::to_string(c.options));
        ElevationRig rig;
        if (c.refuse)
            rig.dir.write("rw/bin/refuse", c.refuse);
        EXPECT_EQ(rig.run("ro", "a", c.options), c.result);
        EXPECT_TRUE(fs::exists(rig.dir / "rw/bin/pkexec-args"));
        if (!c.refuse)
            EXPECT_EQ(waitForFile(rig.dir / "rw/args"), "1\n[a]\n");
        else
            EXPECT_FALSE(fs::exists(rig.dir / "rw/args"));
    }
}

TEST(ShellRun, CallerWithTheRightsStartsDirectlyWithoutAPrompt)
{
    if (!ElevationRig::possible())
        GTEST_SKIP() << ElevationRig::kWhyNot;
    ElevationRig rig;
    EXPECT_EQ(rig.run("rw", "a code=3", kelra::roElevate | kelra::roWait), "3\n");
    EXPECT_EQ(waitForFile(rig.dir / "rw/args"), "2\n[a]\n[code=3]\n");
    EXPECT_FALSE(fs::exists(rig.dir / "rw/bin/pkexec-args"))
        << "no pkexec for a caller with rights";
}

TEST(ShellRun, ElevationServiceNeedsPkexecAndAGraphicalSession)
{
    // Only pkexec at its fixed place counts, whatever the search path holds.
    TempDir dir;
    fs::create_directory(dir / "bin");
    makeExecutable(dir, "bin/pkexec", "#!/bin/sh\nexit 0\n");
    const bool pkexec = fs::exists("/usr/bin/pkexec");
    struct Case
    {
        bool pkexecOnPath;
        const char* display;
        const char* wayland;
        const char* bus;
        bool enabled;
    };
    const Case cases[] = {
        {false, ":0", nullptr, "unix:path=/x", pkexec},
        {false, nullptr, "wayland-0", "unix:path=/x", pkexec},
        {false, nullptr, nullptr, "unix:path=/x", false},
        {false, ":0", nullptr, nullptr, false},
        {true, ":0", nullptr, "unix:path=/x", pkexec},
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
