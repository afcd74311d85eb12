// Process start and rights on POSIX systems. Administrator rights mean the right to write the
// installation folder; elevation goes through pkexec when a polkit agent can answer it.
#include "kelra/common/ExePath.h"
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

// pkexec's own answers when it runs nothing: 126 the dialog was dismissed, 127 not
// authorised (or the program could not be run).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;

bool isExecutableFile(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// pkexec from the search path, or its usual place.
std::string findPkexec()
{
    if (const char* path = std::getenv("PATH")) {
        std::string dirs(path);
        std::size_t start = 0;
        while (start <= dirs.size()) {
            const auto end = dirs.find(':', start);
            const std::string dir =
                dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!dir.empty() && dir[0] == '/' && isExecutableFile(dir + "/pkexec"))
                return dir + "/pkexec";
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return isExecutableFile("/usr/bin/pkexec") ? "/usr/bin/pkexec" : std::string();
}

bool hasEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

// Blanks separate parameters; runs of them count as one, and none at all gives no parameter.
std::vector<std::string> splitParameters(const std::string& parameters)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < parameters.size()) {
        while (i < parameters.size() && (parameters[i] == ' ' || parameters[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < parameters.size() && parameters[i] != ' ' && parameters[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(parameters.substr(start, i - start));
    }
    return out;
}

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

} // namespace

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

int ShellRun(const std::filesystem::path& fileName, const std::string& parameters, unsigned options)
{
    std::vector<std::string> args;
    bool throughPkexec = false;
    if ((options & roElevate) && IsUACEnabled()) {
        const std::string pkexec = findPkexec();
        if (!pkexec.empty()) {
            args.push_back(pkexec);
            // pkexec runs only absolute paths.
            std::error_code ec;
            const auto absolute = std::filesystem::absolute(fileName, ec);
            args.push_back(ec ? fileName.string() : absolute.string());
            throughPkexec = true;
        }
    }
    if (!throughPkexec)
        args.push_back(fileName.string());
    for (auto& p : splitParameters(parameters))
        args.push_back(std::move(p));
    // roHidden has no meaning here: a program started this way opens its own windows or none.

    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const SpawnAttributes attributes;
    pid_t pid = -1;
    // No search path: the caller names the file.
    if (::posix_spawn(&pid, argv[0], nullptr, attributes.get(), argv.data(), environ) != 0)
        return -1;

    if (!(options & roWait)) {
        // Nobody waits for the program; a detached reaper keeps it from lingering as a zombie.
        try {
            std::thread([pid] {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::system_error&) {
            // Without a thread the process is reaped when this program ends.
        }
        return 0;
    }
    const int code = waitForExit(pid);
    if (throughPkexec && (code == kPkexecDismissed || code == kPkexecRefused))
        return -1;
    return code;
}

void TerminateSelf()
{
    // No exit handlers, no flushing: the process ends at once, like a terminated process.
    ::_exit(255);
}

} // namespace kelra
