// What of the player's session crosses into root: each variable's check, and a root process
// that drops what fails it whatever it was handed.
#include "SessionVariables_posix.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kelra::posix::CheckedSessionValue;
using kelra::test::TempDir;

// Each row gives a variable, a value and the user whose session it should belong to. Several rows
// differ from a passing one in a single respect, so a failure points at the rule concerned.
TEST(SessionVariables, OnlyValuesOfThePlayersOwnSessionPass)
{
    TempDir dir;
    const uid_t me = ::getuid();
    // Any number but the files' owner will do; no such account has to exist.
    const uid_t other = me + 1;
    const std::string cookie = dir.write("cookie", "x").string();
    // The link leads to a file that passes under its own path, so its refusal comes from being a
    // link.
    fs::create_symlink(cookie, dir / "link");
    fs::create_directory(dir / "private");
    // Both folders get their exact mode by replacement, whatever the umask: 0700 for "private" and
    // 0777 for "open". Only the first passes as a runtime folder.
    fs::permissions(dir / "private", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms::all, fs::perm_options::replace);
    // Used as text only: the test creates neither this folder nor a bus socket in it.
    const std::string run = "/run/user/" + std::to_string(me);
    struct Case
    {
        std::string name;
        std::string value;
        uid_t owner;
        bool passes;
    };
    // ":12.1" passes with its screen number, while ":0." has a dot and nothing after it.
    // "private/../cookie" reaches the accepted cookie file and is still refused for its form. The
    // bus path of one user fails for another, and "%2e%2e" is an escaped "..", refused like the
    // plain one. A colon passes in the LANGUAGE list but not in LANG.
    const Case cases[] = {
        {"DISPLAY", ":0", me, true},
        {"DISPLAY", ":12.1", me, true},
        {"DISPLAY", "localhost:0", me, false},
        {"DISPLAY", "evil.example:0", me, false},
        {"DISPLAY", ":0.", me, false},
        {"DISPLAY", ":", me, false},
        {"DISPLAY", ":0 ; x", me, false},
        {"XAUTHORITY", cookie, me, true},
        {"XAUTHORITY", cookie, other, false}, // someone else's
        {"XAUTHORITY", (dir / "link").string(), me, false},
        {"XAUTHORITY", (dir / "private").string(), me, false},
        {"XAUTHORITY", (dir / "missing").string(), me, false},
        {"XAUTHORITY", "cookie", me, false},
        {"XAUTHORITY", (dir / "private/../cookie").string(), me, false},
        {"WAYLAND_DISPLAY", "wayland-0", me, true},
        {"WAYLAND_DISPLAY", "/tmp/sock", me, false},
        {"WAYLAND_DISPLAY", "..", me, false},
        {"XDG_RUNTIME_DIR", (dir / "private").string(), me, true},
        {"XDG_RUNTIME_DIR", (dir / "open").string(), me, false},
        {"XDG_RUNTIME_DIR", (dir / "private").string(), other, false},
        {"XDG_RUNTIME_DIR", cookie, me, false},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run + "/bus", me, true},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run + "/bus", other, false},
        {"DBUS_SESSION_BUS_ADDRESS", "unixexec:path=/tmp/evil", me, false},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run + "/bus;unixexec:path=/x", me, false},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run + "/bus,guid=1", me, false},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run + "/%2e%2e/x", me, false},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run + "/../0/bus", me, false},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run + "/", me, false},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/bus", me, false},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-x", me, false},
        {"DBUS_SESSION_BUS_ADDRESS", "tcp:host=evil,port=1", me, false},
        {"LANG", "pt_BR.UTF-8", me, true},
        {"LC_ALL", "sr_RS.UTF-8@latin", me, true},
        {"LANGUAGE", "pt_BR:pt:en", me, true},
        {"LANG", "/tmp/locale", me, false},
        {"LC_ALL", "../../tmp/x", me, false},
        {"LANG", "pt:BR", me, false},
        {"LANG", "", me, false},
        {"PATH", "/usr/bin", me, false}, // not a session variable at all
    };
    for (const auto& c : cases) {
        // Compares only whether a value comes back, not its text.
        EXPECT_EQ(CheckedSessionValue(c.name, c.value, c.owner).has_value(), c.passes)
            << c.name << "=" << c.value << " for " << c.owner;
    }
}

// Run as root for another user (PKEXEC_UID), the program drops each variable that fails its
// check before anything reads it; the values that pass stay as they were.
TEST(SessionVariables, ARootProcessDropsWhatFailsTheCheckWhateverItWasHanded)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the variables are dropped only in a root process";
    const std::string run = "/run/user/65534";
    // A root process handed a mixture: DISPLAY and LANG should pass, and PATH is left alone. The
    // accessibility bus address is dropped although it lies in the player's own runtime folder.
    // The order matters below, where one entry is replaced by its index.
    const std::vector<std::string> env = {
        "PKEXEC_UID=65534",
        "PATH=/usr/bin:/bin",
        "DISPLAY=:3",
        "XAUTHORITY=/etc/passwd", // root's file, not the player's
        "WAYLAND_DISPLAY",
        "XDG_RUNTIME_DIR=/tmp",
        "DBUS_SESSION_BUS_ADDRESS=unixexec:path=/bin/touch,argv1=/tmp/pwned",
        "LANG=pt_BR.UTF-8",
        "LC_ALL=/tmp/x",
        "AT_SPI_BUS_ADDRESS=unix:path=" + run + "/at-spi",
    };
    auto r = kelra::test::RunProcess({PLATFORM_CHILD, "session"}, env);
    // The lines follow the helper's own list of names, not the order above, so PATH comes last
    // although it was handed over second.
    EXPECT_EQ(r.output, "DISPLAY=:3\nLANG=pt_BR.UTF-8\nPATH=/usr/bin:/bin\n");

    auto good = env;
    // Index 6 is the bus address, counting PKEXEC_UID as 0; an entry inserted before it would
    // shift this.
    good[6] = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + run + "/bus";
    r = kelra::test::RunProcess({PLATFORM_CHILD, "session"}, good);
    // With nothing else changed, the bus address now appears. Its absence in the first run was
    // therefore due to its value, not its name.
    EXPECT_EQ(r.output, "DISPLAY=:3\nDBUS_SESSION_BUS_ADDRESS=unix:path=" + run +
                            "/bus\nLANG=pt_BR.UTF-8\nPATH=/usr/bin:/bin\n");
}

} // namespace
