// Helper program of the platform suite: each mode does one thing a test watches from outside.
#include "kelra/platform/Platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

void say(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

[[noreturn]] void sleepForever()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    const std::string mode = argv[1];
    if (mode == "lock" && argc == 3) {
        const bool got = kelra::AcquireSingleInstanceLock(argv[2]);
        say(got ? "locked" : "refused");
        if (got)
            sleepForever();
        return 0;
    }
    if (mode == "hold-file" && argc == 3) {
        // An exclusive flock on an existing file, as an older launcher held its lock file.
        const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return 1;
        say("locked");
        sleepForever();
    }
    if (mode == "check") {
        kelra::CheckSingleInstance();
        say("running");
        sleepForever();
    }
    if (mode == "lock-then-run" && argc == 5) {
        // Takes the lock, starts a long-running program and stays.
        if (!kelra::AcquireSingleInstanceLock(argv[2]))
            return 1;
        const int rc = kelra::ShellRun(argv[3], argv[4], 0);
        say("started " + std::to_string(rc));
        sleepForever();
    }
    if (mode == "terminate") {
        std::atexit([] { say("exit handler ran"); });
        kelra::TerminateSelf();
    }
    if (mode == "shell-run" && argc == 6) {
        // In folder argv[2], ShellRun(argv[3], argv[4], options argv[5]); prints the result.
        if (::chdir(argv[2]) != 0)
            return 65;
        say(std::to_string(
            kelra::ShellRun(argv[3], argv[4], static_cast<unsigned>(std::stoul(argv[5])))));
        return 0;
    }
    if (mode == "session") {
        // The session variables a root process keeps, one "NAME=value" a line.
        kelra::DropUncheckedSessionVariables();
        for (const char* name :
             {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
              "DBUS_SESSION_BUS_ADDRESS", "LANG", "LC_ALL", "AT_SPI_BUS_ADDRESS", "PATH"}) {
            if (const char* value = std::getenv(name))
                say(std::string(name) + "=" + value);
        }
        return 0;
    }
    if (mode == "is-admin") {
        say(kelra::IsAdministrator() ? "1" : "0");
        return 0;
    }
    return 64;
}
