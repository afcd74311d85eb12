// Process start and rights on POSIX systems. Administrator rights mean the right to write the
// installation folder; elevation goes through pkexec when a polkit agent can answer it.
#include "Spawn_posix.h"
#include "kelra/common/ExePath.h"
#include "kelra/common/Text.h"
#include "kelra/platform/Platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelra {

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// pkexec from its fixed place only: one found on the caller's search path is whatever the
// caller put there, and it would be handed the prompt and the command.
constexpr const char* kPkexec = "/usr/bin/pkexec";

std::string findPkexec()
{
    return isExecutableFile(kPkexec) ? kPkexec : std::string();
}

bool hasEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

} // namespace

namespace posix {

namespace {

// posix_spawn attributes: the child starts with no blocked signals and default handlers,
// whatever the calling thread (a worker, or the toolkit's) had set.
class SpawnAttributes
{
public:
    SpawnAttributes()
    {
        posix_spawnattr_init(&m_attr);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&m_attr, &none);
        posix_spawnattr_setsigdefault(&m_attr, &all);
        posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &m_attr; }

private:
    posix_spawnattr_t m_attr;
};

} // namespace

int waitForExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status); // as a shell reports a program ended by a signal
    return -1;
}

pid_t spawnProgram(std::vector<std::string> argv, int inheritFd)
{
    std::vector<char*> pointers;
    for (auto& a : argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The same descriptor as source and target clears its close-on-exec flag.
    if (inheritFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inheritFd, inheritFd);
    const SpawnAttributes attributes;
    pid_t pid = -1;
    // No search path: the caller names the file.
    const int rc =
        ::posix_spawn(&pid, pointers[0], &actions, attributes.get(), pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void reapLater(pid_t pid)
{
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the process is reaped when this program ends.
    }
}

} // namespace posix

bool IsAdministrator()
{
    std::filesystem::path folder;
    try {
        folder = ExecutableFolder();
    } catch (const std::exception&) {
        return false;
    }
    // The effective identity decides, as it does for the writes that follow.
    return ::euidaccess(folder.c_str(), W_OK) == 0;
}

bool IsUACEnabled()
{
    // pkexec needs an authentication agent; agents run in graphical sessions and talk over
    // the session bus. Without them an elevated start could only fail.
    if (findPkexec().empty())
        return false;
    const bool graphical = hasEnv("DISPLAY") || hasEnv("WAYLAND_DISPLAY");
    const bool sessionBus = hasEnv("DBUS_SESSION_BUS_ADDRESS") || hasEnv("XDG_RUNTIME_DIR");
    return graphical && sessionBus;
}

void SetShellOwnerWindow(std::uintptr_t)
{
}

int ShellRun(const std::filesystem::path& fileName, const std::string& parameters, unsigned options)
{
    // The program gets the arguments its runtime would have parsed from the same text.
    std::vector<std::string> args{fileName.string()};
    for (auto& p : SplitParameters(parameters))
        args.push_back(std::move(p));
    // roHidden has no meaning here: a program started this way opens its own windows or none.

    // A caller that can already write the installation folder starts the program as it is,
    // as an elevated process does elsewhere: no prompt, its own user, environment and folder.
    if ((options & roElevate) && !IsAdministrator() && IsUACEnabled()) {
        // pkexec runs only absolute paths.
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(fileName, ec);
        if (!ec)
            args[0] = absolute.string();
        // Nothing to ask the person about when there is nothing to run.
        if (!isExecutableFile(args[0]))
            return -1;
        const auto command = posix::elevatedCommand(findPkexec(), args);
        if (command.empty())
            return -1;
        return posix::runElevated(command, (options & roWait) != 0);
    }

    const pid_t pid = posix::spawnProgram(std::move(args));
    if (pid < 0)
        return -1;
    if (!(options & roWait)) {
        posix::reapLater(pid);
        return 0;
    }
    return posix::waitForExit(pid);
}

void TerminateSelf()
{
    // No exit handlers, no flushing: the process ends at once, like a terminated process.
    ::_exit(255);
}

} // namespace kelra
