/*
 * Runs the browser under a helper process and controls both through pipes and a process group.
 * start() forks the helper, which forks the browser, reports its pid through a pipe and then
 * blocks on the control pipe until the launcher's end closes. The launcher keeps its protocol pipe
 * ends in Native until takeProtocolPipe() passes them on. kill() closes what is still held,
 * signals the group and reaps the helper; until that reaping, the helper's pid remains a valid
 * name for the group.
 */
#include "BrowserPipe_posix.h"
#include "BrowserProcess.h"
#include "UserSwitch_posix.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <kelra/browser/OffscreenBrowser.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelra::browser {
namespace {

// Reads errno, so callers that clean up first must save it and put it back.
std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// The body of the forked helper; it never returns into the launcher's code, and it leaves through
// _exit() so that the launcher's exit handlers and buffered output are not run twice.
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
    // With the sources at 100 or above, no dup2 can overwrite one still needed: had
    // fromBrowserWrite been 3, placing the browser's read end there would have lost it. The copies
    // made by dup2 lack close-on-exec, so 0 to 4 survive execve. 5 is the lifeline and 6 the pid
    // pipe, both for the helper alone.
    if (dup2(d, 0) < 0 || dup2(d, 1) < 0 || dup2(f, 2) < 0 || dup2(a, 3) < 0 || dup2(b, 4) < 0 ||
        dup2(c, 5) < 0 || dup2(e, 6) < 0)
        _exit(126);
    // Nothing else of the launcher stays open here (locks, sockets, other pipes).
    syscall(SYS_close_range, 7u, ~0u, 0u);

    // The group's id becomes the helper's pid, and the browser inherits the group from the fork
    // below. This precedes the write of the pid, so the group exists once start() has read that
    // pid.
    setpgid(0, 0);
    // The signal mask and ignored signals would pass through fork and execve to the browser;
    // SIGPIPE, for one, is ignored in the launcher after its first start(). Default SIGCHLD also
    // keeps an ended browser as a zombie, which holds its pid while the helper lives.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);

    pid_t browser = fork();
    if (browser == 0) {
        close(5);
        close(6);
        // Only the browser's process changes user; the helper keeps the launcher's identity. A
        // failure here or in execve is not reported to start(), which gets the pid regardless; it
        // shows as a closed protocol pipe and an ended process.
        if (!becomeUser(who))
            _exit(126);
        // After the change of user, which clears it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execve(program, argv, envp);
        _exit(127);
    }
    // If the helper kept these, the launcher would see neither end of file nor EPIPE after the
    // browser is gone.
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
        // Nothing is ever written to the lifeline, so the read blocks until end of file. The
        // close_range call above matters here: a write end left open in the helper itself would
        // prevent that end of file.
        ssize_t n = read(5, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    kill(0, SIGKILL); // the whole group, this helper last
    _exit(0);
}

} // namespace

// A descriptor of -1 is closed or handed over, and a pid of 0 is unknown or already ended.
struct BrowserProcess::Native
{
    int toBrowser = -1;
    int fromBrowser = -1;
    int control = -1; // the helper's lifeline
    int helperPid = 0;
    int browserPid = 0;
};

namespace {

// Setting -1 makes a second call harmless, which kill() relies on when it is repeated.
void closeIfOpen(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// The helper writes the browser's pid at once (or closes the pipe when the fork failed).
int readBrowserPid(int fd)
{
    int pid = 0;
    ssize_t n;
    do {
        n = read(fd, &pid, sizeof pid);
    } while (n < 0 && errno == EINTR);
    close(fd);
    // End of file without a pid gives 0, which waitForExit() takes as already ended.
    return n == static_cast<ssize_t>(sizeof pid) ? pid : 0;
}

// In each pair, [0] is the read end and [1] the write end. No destructor closes them: start()
// closes the child's ends and moves the launcher's ends into Native.
struct Pipes
{
    int toBrowser[2] = {-1, -1};
    int fromBrowser[2] = {-1, -1};
    int control[2] = {-1, -1};
    int pidPipe[2] = {-1, -1};

    Pipes()
    {
        for (int* p : {toBrowser, fromBrowser, control, pidPipe}) {
            if (pipe2(p, O_CLOEXEC) != 0) {
                const int error = errno;
                closeAll();
                errno = error;
                throw std::runtime_error(errnoText("pipe"));
            }
        }
    }
    void closeAll()
    {
        for (int* p : {toBrowser, fromBrowser, control, pidPipe}) {
            closeIfOpen(p[0]);
            closeIfOpen(p[1]);
        }
    }
};

} // namespace

BrowserProcess::BrowserProcess(std::unique_ptr<Native> native) : m_native(std::move(native))
{}

BrowserProcess::~BrowserProcess()
{
    kill();
}

std::unique_ptr<BrowserProcess> BrowserProcess::start(const LaunchCommand& command)
{
    Pipes pipes;
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // KELRA_BROWSER_TRACE also shows the browser's own messages.
    const char* trace = std::getenv("KELRA_BROWSER_TRACE");
    // Unset, empty or starting with 0 discards the browser's messages; a value such as 1 sends
    // them to the launcher's stderr.
    int errTarget = trace && *trace && *trace != '0' ? 2 : devNull;

    // The pointer arrays are built before the fork, because allocating memory in the child of a
    // threaded process can deadlock. They point into command and programText, which must stay
    // unchanged until then.
    std::string programText = command.program.string();
    std::vector<char*> argv;
    argv.reserve(command.args.size() + 1);
    for (const auto& arg : command.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(command.env.size() + 1);
    for (const auto& entry : command.env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const BrowserUser& user = command.user;
    const Identity who{user.switchUser, user.uid, user.gid, user.groups.data(), user.groups.size()};

    pid_t helper = fork();
    if (helper == 0)
        runHelper(pipes.toBrowser[0], pipes.fromBrowser[1], pipes.control[0], devNull, errTarget,
                  pipes.pidPipe[1], programText.c_str(), argv.data(), envp.data(), who);
    int forkErrno = errno;
    if (devNull >= 0)
        close(devNull);
    if (helper < 0) {
        pipes.closeAll();
        errno = forkErrno;
        throw std::runtime_error(errnoText("fork"));
    }
    // The child's ends must close here before the pid is read: with pidPipe[1] still open,
    // readBrowserPid() would wait forever if the helper ended without writing.
    closeIfOpen(pipes.toBrowser[0]);
    closeIfOpen(pipes.fromBrowser[1]);
    closeIfOpen(pipes.control[0]);
    closeIfOpen(pipes.pidPipe[1]);
    auto native = std::make_unique<Native>();
    native->helperPid = static_cast<int>(helper);
    native->toBrowser = pipes.toBrowser[1];
    native->fromBrowser = pipes.fromBrowser[0];
    native->control = pipes.control[1];
    native->browserPid = readBrowserPid(pipes.pidPipe[0]);
    // Writes to a browser that died must fail with EPIPE, not end the launcher.
    signal(SIGPIPE, SIG_IGN);
    return std::unique_ptr<BrowserProcess>(new BrowserProcess(std::move(native)));
}

std::unique_ptr<ByteStream> BrowserProcess::takeProtocolPipe()
{
    if (m_native->fromBrowser < 0 || m_native->toBrowser < 0)
        return nullptr;
    auto stream = MakePipeStream(m_native->fromBrowser, m_native->toBrowser);
    // From here the stream owns both descriptors, so kill() must no longer close them.
    m_native->fromBrowser = -1;
    m_native->toBrowser = -1;
    return stream;
}

int BrowserProcess::browserPid() const
{
    return m_native->browserPid;
}

bool BrowserProcess::waitForExit(int timeoutMs)
{
    const int browserPid = m_native->browserPid;
    if (browserPid <= 0)
        return true;
    // The browser is the helper's child, so we cannot wait for it; its pid goes away (or
    // turns into a zombie of the helper) when it ends.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The state is checked before the deadline, so a timeout of 0 still makes one check.
    for (;;) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", browserPid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return true;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n > 0) {
            buf[n] = 0;
            // The state letter follows the process name in parentheses, and the name may itself
            // contain one. In "812 (a) b) Z 811" the last parenthesis is the one before Z, so the
            // search runs from the end.
            const char* close = std::strrchr(buf, ')');
            if (close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'))
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void BrowserProcess::killNow()
{
    // The helper is reaped only in kill(), so its pid (the group's id) stays ours until then.
    if (m_native->helperPid > 0)
        ::kill(-m_native->helperPid, SIGKILL);
}

void BrowserProcess::kill()
{
    closeIfOpen(m_native->toBrowser);
    closeIfOpen(m_native->fromBrowser);
    if (m_native->helperPid > 0) {
        // Closing the lifeline makes the helper kill the group; SIGKILL to the group is the
        // same thing done from here, for the case the helper is stuck.
        closeIfOpen(m_native->control);
        ::kill(-m_native->helperPid, SIGKILL);
        int status = 0;
        // A signal may interrupt the wait, which must go on until the helper is reaped.
        while (waitpid(m_native->helperPid, &status, 0) < 0 && errno == EINTR) {
        }
        // Once reaped, the pid may go to an unrelated process, so it must not be signalled again.
        m_native->helperPid = 0;
    }
    m_native->browserPid = 0;
}

// Symbolic links are followed, and directories are refused although they may have the execute bit.
// access() tests the launcher's real user, not the user the browser will run as.
bool IsRunnable(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

std::string BrowserSearchText()
{
    return "no Chromium-family browser found on PATH (chromium, chromium-browser, "
           "google-chrome, microsoft-edge); set BrowserPath";
}

std::filesystem::path FindBrowser()
{
    const char* pathEnv = std::getenv("PATH");
    std::string path = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    static const char* kNames[] = {"chromium",       "chromium-browser",
                                   "google-chrome",  "google-chrome-stable",
                                   "microsoft-edge", "microsoft-edge-stable"};
    // The order of names outranks the order of directories: chromium in the last directory wins
    // over google-chrome in the first.
    for (const char* name : kNames) {
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find(':', start);
            if (end == std::string::npos)
                end = path.size();
            std::string dir = path.substr(start, end - start);
            // Empty entries are skipped instead of meaning the current directory: "/a::/b" tries
            // /a and /b only.
            if (!dir.empty() && IsRunnable(std::filesystem::path(dir) / name))
                return std::filesystem::path(dir) / name;
            start = end + 1;
        }
    }
    return {};
}

} // namespace kelra::browser
