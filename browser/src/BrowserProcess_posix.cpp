#include "BrowserProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>


namespace kelra::browser {
namespace {

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Only async-signal-safe calls from here on: the parent has other threads.
struct Identity
{
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    const gid_t* groups = nullptr;
    std::size_t groupCount = 0;
};

// Becomes the browser's user for good: groups first, then the group, the user last.
bool becomeUser(const Identity& who)
{
    if (!who.switchUser)
        return true;
    return setgroups(who.groupCount, who.groups) == 0 && setresgid(who.gid, who.gid, who.gid) == 0 &&
           setresuid(who.uid, who.uid, who.uid) == 0 && geteuid() == who.uid;
}

[[noreturn]] void runHelper(int toBrowserRead, int fromBrowserWrite, int controlRead, int devNull,
                            int errTarget, int browserPidWrite, const char* program,
                            char* const* argv, char* const* envp, const Identity& who)
{
    // Gather our descriptors far away from 0..5, then put them in place.
    int a = fcntl(toBrowserRead, F_DUPFD, 100);
    int b = fcntl(fromBrowserWrite, F_DUPFD, 100);
    int c = fcntl(controlRead, F_DUPFD, 100);
    int d = fcntl(devNull, F_DUPFD, 100);
    int e = fcntl(browserPidWrite, F_DUPFD, 100);
    int f = fcntl(errTarget, F_DUPFD, 100);
    if (a < 0 || b < 0 || c < 0 || d < 0 || e < 0 || f < 0)
        _exit(126);
    if (dup2(d, 0) < 0 || dup2(d, 1) < 0 || dup2(f, 2) < 0 || dup2(a, 3) < 0 || dup2(b, 4) < 0 ||
        dup2(c, 5) < 0 || dup2(e, 6) < 0)
        _exit(126);
    // Nothing else of the launcher stays open here (locks, sockets, other pipes).
    syscall(SYS_close_range, 7u, ~0u, 0u);

    setpgid(0, 0);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);

    pid_t browser = fork();
    if (browser == 0) {
        close(5);
        close(6);
        if (!becomeUser(who))
            _exit(126);
        // After the change of user, which clears it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execve(program, argv, envp);
        _exit(127);
    }
    close(3);
    close(4);
    if (browser > 0) {
        int pid = static_cast<int>(browser);
        [[maybe_unused]] auto n = write(6, &pid, sizeof pid);
    }
    close(6);
    // Wait for the launcher's end of the lifeline to close.
    char buf[16];
    for (;;) {
        ssize_t n = read(5, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    kill(0, SIGKILL); // the whole group, this helper last
    _exit(0);
}

} // namespace

BrowserProcess::~BrowserProcess()
{
    kill();
}

void BrowserProcess::start(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const BrowserUser& user,
                           const std::vector<std::string>& env)
{
    int toBrowser[2], fromBrowser[2], control[2], pidPipe[2];
    if (pipe2(toBrowser, O_CLOEXEC) != 0)
        throw std::runtime_error(errnoText("pipe"));
    if (pipe2(fromBrowser, O_CLOEXEC) != 0) {
        close(toBrowser[0]);
        close(toBrowser[1]);
        throw std::runtime_error(errnoText("pipe"));
    }
    if (pipe2(control, O_CLOEXEC) != 0 || pipe2(pidPipe, O_CLOEXEC) != 0) {
        for (int fd : {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1]})
            close(fd);
        throw std::runtime_error(errnoText("pipe"));
    }
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // KELRA_BROWSER_TRACE also shows the browser's own messages.
    const char* trace = std::getenv("KELRA_BROWSER_TRACE");
    int errTarget = trace && *trace && *trace != '0' ? 2 : devNull;

    std::string programText = program.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const auto& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const Identity who{user.switchUser, user.uid, user.gid, user.groups.data(),
                       user.groups.size()};

    pid_t helper = fork();
    if (helper == 0)
        runHelper(toBrowser[0], fromBrowser[1], control[0], devNull, errTarget, pidPipe[1],
                  programText.c_str(), argv.data(), envp.data(), who);
    int forkErrno = errno;
    close(toBrowser[0]);
    close(fromBrowser[1]);
    close(control[0]);
    close(pidPipe[1]);
    if (devNull >= 0)
        close(devNull);
    if (helper < 0) {
        close(toBrowser[1]);
        close(fromBrowser[0]);
        close(control[1]);
        close(pidPipe[0]);
        errno = forkErrno;
        throw std::runtime_error(errnoText("fork"));
    }
    m_helperPid = static_cast<int>(helper);
    m_toBrowser = toBrowser[1];
    m_fromBrowser = fromBrowser[0];
    m_control = control[1];
    // The helper writes the browser's pid at once (or closes the pipe when the fork failed).
    int pid = 0;
    ssize_t n;
    do {
        n = read(pidPipe[0], &pid, sizeof pid);
    } while (n < 0 && errno == EINTR);
    close(pidPipe[0]);
    m_browserPid = n == static_cast<ssize_t>(sizeof pid) ? pid : 0;
    // Writes to a browser that died must fail with EPIPE, not end the launcher.
    signal(SIGPIPE, SIG_IGN);
}

void BrowserProcess::closePipes()
{
    if (m_toBrowser >= 0) {
        close(m_toBrowser);
        m_toBrowser = -1;
    }
}

bool BrowserProcess::waitForExit(int timeoutMs)
{
    if (m_browserPid <= 0)
        return true;
    // The browser is the helper's child, so we cannot wait for it; its pid goes away (or
    // turns into a zombie of the helper) when it ends.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", m_browserPid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return true;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n > 0) {
            buf[n] = 0;
            const char* close = std::strrchr(buf, ')');
            if (close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'))
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void BrowserProcess::kill()
{
    closePipes();
    if (m_fromBrowser >= 0) {
        close(m_fromBrowser);
        m_fromBrowser = -1;
    }
    if (m_helperPid > 0) {
        // Closing the lifeline makes the helper kill the group; SIGKILL to the group is the
        // same thing done from here, for the case the helper is stuck.
        if (m_control >= 0) {
            close(m_control);
            m_control = -1;
        }
        ::kill(-m_helperPid, SIGKILL);
        int status = 0;
        while (waitpid(m_helperPid, &status, 0) < 0 && errno == EINTR) {
        }
        m_helperPid = 0;
    }
    m_browserPid = 0;
}

} // namespace kelra::browser
