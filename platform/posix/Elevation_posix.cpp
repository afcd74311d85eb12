// Elevation through pkexec. pkexec clears the environment and changes the working folder, so
// what the elevated program needs of the session is handed on through env(1); and it refuses
// to act for a parent that has ended, so the caller stays until pkexec has either run the
// program or given up.
#include "SessionVariables_posix.h"
#include "Spawn_posix.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelra::posix {

namespace {

// pkexec's own answers when it runs nothing: 126 the dialog was dismissed, 127 not
// authorised (or the program could not be run).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;

constexpr const char* kEnvProgram = "/usr/bin/env";

// The name of the program a process runs (the kernel's "comm"); empty once it is gone.
std::string processName(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return {};
    return text.substr(open + 1, close - open - 1);
}

// Reads until every writer of the pipe has closed it.
void readToEnd(int fd)
{
    char buf[64];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR))
            return;
    }
}

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

} // namespace

std::vector<std::string> elevatedCommand(const std::string& pkexec,
                                         const std::vector<std::string>& argv)
{
    // env takes every leading argument with '=' for a variable: a program path with one
    // would not be run as given.
    if (argv.empty() || argv[0].find('=') != std::string::npos)
        return {};
    std::vector<std::string> command{pkexec, kEnvProgram};
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec)
        command.push_back("--chdir=" + cwd.string());
    // Whatever runs as this user may have set these; only checked values cross into root.
    const uid_t owner = ::getuid();
    for (const char* name : SessionVariableNames()) {
        const char* value = std::getenv(name);
        if (!value)
            continue;
        if (const auto checked = CheckedSessionValue(name, value, owner))
            command.push_back(std::string(name) + "=" + *checked);
    }
    // X clients find the cookie in the home folder when XAUTHORITY is unset, and the
    // administrator's home is another one.
    const char* xauthority = std::getenv("XAUTHORITY");
    const char* home = std::getenv("HOME");
    if ((!xauthority || !*xauthority) && home && *home) {
        const auto cookie = (std::filesystem::path(home) / ".Xauthority").string();
        if (const auto checked = CheckedSessionValue("XAUTHORITY", cookie, owner))
            command.push_back("XAUTHORITY=" + *checked);
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

int runElevated(const std::vector<std::string>& command, bool wait)
{
    // pkexec marks every descriptor above 2 close-on-exec before it runs the program, so this
    // pipe reports the moment the prompt is over: it closes when pkexec runs the program or
    // ends without running it.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    const pid_t pid = spawnProgram(command, writeEnd.get());
    writeEnd.reset();
    if (pid < 0)
        return -1;
    const std::string promptName = processName(pid);
    readToEnd(readEnd.get());

    if (wait) {
        const int code = waitForExit(pid);
        return code == kPkexecDismissed || code == kPkexecRefused ? -1 : code;
    }
    // The pipe closes a moment before the process shows which of the two happened: it either
    // takes the new program's name or ends.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return code == kPkexecDismissed || code == kPkexecRefused || code < 0 ? -1 : 0;
        }
        if (done < 0 && errno != EINTR)
            return -1;
        if (done == 0 && processName(pid) != promptName) {
            reapLater(pid);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace kelra::posix
