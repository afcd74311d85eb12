/*
 * Runs a private X server for the launcher tests and looks at it from outside. Xvfb picks a
 * display number, openbox is started on it if wanted, and windows, pixels and input are then
 * reached through that display's name. Each look opens its own X connection and closes it again,
 * so no connection is kept between calls. Programs run as children in process groups of their own,
 * so that ending one also ends what it started there. The window manager is stopped before the
 * server, both in the destructor and after a failed start.
 */
#include "DesktopSession.h"

#include "kelra/test/SanitizerReports.h"


#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelra::test {

namespace {

// The pointers lead into the strings' own buffers, so the vector passed in must stay alive and
// unchanged for as long as the result is used. The closing null is what execve needs to find the
// end.
std::vector<char*> CStrings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Everything that allocates is done before the fork, because the child of a threaded process may
// only make async-signal-safe calls until execve. The program must be given by its path, as execve
// does not search PATH.
int Spawn(std::vector<std::string> argv, std::vector<std::string> env,
          const std::filesystem::path& cwd, const std::filesystem::path& output, int keepFd)
{
    auto cargv = CStrings(argv);
    auto cenv = CStrings(env);
    const std::string dir = cwd.string();
    const std::string out = output.string();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Parent and child both set the group, so it exists whichever of them runs first; a signal
        // to the negative pid could otherwise find no group.
        setpgid(0, 0);
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(126);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            dup2(devnull, 0);
            close(devnull);
        }
        // Clears close-on-exec in the child's copy only; in the parent the descriptor stays closed
        // to other programs it starts.
        if (keepFd >= 0)
            fcntl(keepFd, F_SETFD, 0);
        execve(cargv[0], cargv.data(), cenv.data());
        // Reached only when execve fails. The caller sees 127 as an ordinary exit status, as it
        // sees 126 for a folder that could not be entered.
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

// Prefers the UTF-8 title and falls back to the older WM_NAME. The length 1024 counts 32-bit
// units, so up to 4096 bytes of title are read.
std::optional<std::string> WindowTitle(Display* display, Window window)
{
    static thread_local Atom netWmName = None;
    static thread_local Atom utf8 = None;
    netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        std::string title(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        std::string title(name);
        XFree(name);
        return title;
    }
    return std::nullopt;
}

long CardinalProperty(Display* display, Window window, const char* name, Atom type, long fallback)
{
    // Asks for the atom without creating it: a name nobody has interned cannot be a property of
    // any window, so the fallback is the answer.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return fallback;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = fallback;
    if (XGetWindowProperty(display, window, atom, 0, 2, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data) {
        // Xlib hands 32-bit items over as an array of long, which is 8 bytes each on 64-bit Linux,
        // so reading them as int would be wrong from the second item on.
        if (count > 0 && format == 32)
            value = reinterpret_cast<long*>(data)[0];
        XFree(data);
    }
    return value;
}

// An empty title takes each window that has a non-empty one; otherwise the title must match
// exactly. The walk covers the whole tree because a window manager puts a program's window inside
// a frame of its own.
void Collect(Display* display, Window window, const std::string& title,
             std::vector<XWindowInfo>& out)
{
    const auto name = WindowTitle(display, window);
    if (name && (title.empty() ? !name->empty() : *name == title)) {
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(display, window, &attrs)) {
            XWindowInfo info;
            info.id = window;
            info.title = *name;
            info.width = attrs.width;
            info.height = attrs.height;
            info.viewable = attrs.map_state == IsViewable;
            // The position in the attributes is relative to the parent, which may be the manager's
            // frame, so it is translated to the root.
            Window child = 0;
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &info.x,
                                  &info.y, &child);
            info.pid =
                static_cast<int>(CardinalProperty(display, window, "_NET_WM_PID", XA_CARDINAL, 0));
            // WM_STATE is both the property's name and its type, hence the atom passed as type.
            // Without a manager the atom may not exist, and iconic keeps its initial value.
            const Atom wmState = XInternAtom(display, "WM_STATE", True);
            if (wmState != None)
                info.iconic =
                    CardinalProperty(display, window, "WM_STATE", wmState, 0) == IconicState;
            out.push_back(info);
        }
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            Collect(display, children[i], title, out);
        if (children)
            XFree(children);
    }
}

// Xlib's default handler ends the process on an error, so a window destroyed between being listed
// and being asked about would end the test run.
int IgnoreXErrors(Display*, XErrorEvent*)
{
    return 0; // windows come and go while we look at them
}

// openbox owns the screen a while before it manages windows, and a window mapped in between
// can stay unmapped for good: under load a launcher's first window (splash, error box) did, once
// in a few dozen starts, with openbox idle. A window of our own, asked again every two seconds
// until the manager shows it, proves it ready.
bool ManagerShowsAWindow(const std::string& displayName,
                         std::chrono::steady_clock::time_point deadline)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return false;
    const Window probe =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        XMapWindow(display, probe);
        XFlush(display);
        const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // The nearer of the two times ends the wait: with one second left until the deadline, the
        // round lasts one second, not two.
        while (!shown && std::chrono::steady_clock::now() < std::min(again, deadline)) {
            XWindowAttributes attrs{};
            shown = XGetWindowAttributes(display, probe, &attrs) && attrs.map_state == IsViewable;
            if (!shown)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    return shown;
}

} // namespace

// Starts from this process's environment and applies the pairs in order, so a later pair wins. A
// name with a leading '-' and an empty value removes the variable: {"-LANG", ""} drops LANG, while
// {"LANG", ""} sets it to nothing.
std::vector<std::string>
EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& set)
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : set) {
        if (value.empty() && name.front() == '-')
            env.erase(name.substr(1));
        else
            env[name] = value;
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env)
        out.push_back(name + "=" + value);
    return out;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::filesystem::path& cwd,
                           const std::filesystem::path& output)
    : m_pid(Spawn(argv, env, cwd, output, -1)), m_program(argv.at(0))
{}

ChildProcess::~ChildProcess()
{
    kill();
}

std::optional<int> ChildProcess::poll()
{
    // A child can be reaped only once, so its status is kept and returned from here on; waitpid is
    // not asked again.
    if (m_status || m_pid <= 0)
        return m_status;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL, 9, gives
        // 137.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::kill(-m_pid, SIGKILL); // whatever it left behind in its group
        kelra::test::ExpectNoSanitizerReport(m_pid, m_program);
    }
    return m_status;
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The first poll comes before any sleep, so a zero timeout still checks. The poll after the
    // loop catches an exit during the last sleep.
    while (!poll() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return poll();
}

void ChildProcess::kill()
{
    if (m_pid <= 0)
        return;
    // SIGTERM first gives the program up to 5 seconds to end by itself; only then is the group
    // killed, with up to 5 more seconds to reap it.
    if (!poll()) {
        ::kill(-m_pid, SIGTERM);
        if (!waitFor(std::chrono::seconds(5))) {
            ::kill(-m_pid, SIGKILL);
            waitFor(std::chrono::seconds(5));
        }
    }
    ::kill(-m_pid, SIGKILL);
    // Makes a second call, such as the destructor's after an explicit kill, return at once. A
    // status already collected can still be read through poll.
    m_pid = -1;
}

DesktopSession::DesktopSession(int width, int height, bool withWindowManager,
                               const std::filesystem::path& workDir)
    : m_workDir(workDir)
{
    // The handler holds for the whole process, not just for this session's connections.
    XSetErrorHandler(IgnoreXErrors);
    int fds[2];
    // Close-on-exec keeps the pipe out of other children; Spawn lifts it for Xvfb alone. A stray
    // copy of the write end would hold off the end of file the read below relies on.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -displayfd the server chooses a free display number itself and writes it to the pipe
    // with a newline once it is ready, so sessions side by side do not clash.
    std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                  "-screen",       "0",          screen,
                                  "-nolisten",     "tcp",        "-noreset"};
    auto xvfbPid = Spawn(argv, EnvironmentWith({}), workDir, workDir / "xvfb.log", fds[1]);
    // Must come before the read: while this process held the write end, a server that died early
    // would leave the read waiting for ever.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(fds[0]);
    if (number.empty()) {
        ::kill(-xvfbPid, SIGKILL);
        waitpid(xvfbPid, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    m_display = ":" + number;
    m_xvfbPid = xvfbPid;
    if (withWindowManager) {
        m_wm = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox"},
                                              EnvironmentWith({{"DISPLAY", m_display}}), workDir,
                                              workDir / "openbox.log");
        // Wait until the manager owns the screen, then until it shows windows.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A window manager announces itself by owning the selection WM_S0. The deadline is shared
        // with the probe after it: if this takes 10 seconds, the probe has 50 left.
        while (std::chrono::steady_clock::now() < deadline) {
            Display* d = XOpenDisplay(m_display.c_str());
            if (d) {
                const Atom wmSel = XInternAtom(d, "WM_S0", False);
                const bool owned = XGetSelectionOwner(d, wmSel) != None;
                XCloseDisplay(d);
                if (owned)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ManagerShowsAWindow(m_display, deadline)) {
            // The destructor does not run when a constructor throws, so the server has to be
            // stopped by hand here.
            m_wm.reset();
            stopServer();
            throw std::runtime_error("the window manager did not show a window within 60 s");
        }
    }
}

DesktopSession::~DesktopSession()
{
    // The manager goes while its server still runs, so it can end on its SIGTERM rather than
    // through a lost connection.
    m_wm.reset();
    stopServer();
}

void DesktopSession::stopServer()
{
    if (m_xvfbPid > 0) {
        ::kill(-m_xvfbPid, SIGTERM);
        // 250 rounds of 20 ms give the server 5 seconds to end before it is killed. Once reaped,
        // the pid is set to -1 so that it is not signalled again.
        for (int i = 0; i < 250; ++i) {
            if (waitpid(m_xvfbPid, nullptr, WNOHANG) == m_xvfbPid) {
                m_xvfbPid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_xvfbPid > 0) {
            ::kill(-m_xvfbPid, SIGKILL);
            waitpid(m_xvfbPid, nullptr, 0);
            m_xvfbPid = -1;
        }
    }
}

// A display that cannot be opened gives an empty list, the same as no matching window.
std::vector<XWindowInfo> DesktopSession::windows(const std::string& title) const
{
    std::vector<XWindowInfo> out;
    Display* display = XOpenDisplay(m_display.c_str());
    if (!display)
        return out;
    Collect(display, DefaultRootWindow(display), title, out);
    XCloseDisplay(display);
    return out;
}

// The manager receives its events in the order the server sent them, so by the time it shows a new
// window it has read those that came earlier.
bool DesktopSession::managerCaughtUp(std::chrono::milliseconds timeout) const
{
    return ManagerShowsAWindow(m_display, std::chrono::steady_clock::now() + timeout);
}

std::optional<XWindowInfo>
DesktopSession::waitForWindow(const std::string& title, int width, int height,
                              const std::function<bool(const XWindowInfo&)>& pred,
                              std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Looks at least once, even with a zero timeout. The predicate is asked only about windows of
    // exactly the wanted size, and a fresh list is taken each round.
    do {
        for (const auto& w : windows(title)) {
            if (w.width == width && w.height == height && pred(w))
                return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Pixels come row by row: in a grab 100 wide, column 5 of row 2 is at index 205. The mask keeps
// the 24 colour bits. An area that reaches off the screen makes XGetImage fail, and the result is
// empty.
std::vector<unsigned> DesktopSession::grab(int x, int y, int width, int height) const
{
    std::vector<unsigned> pixels;
    Display* display = XOpenDisplay(m_display.c_str());
    if (!display)
        return pixels;
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image) {
        pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col)
                pixels.push_back(static_cast<unsigned>(XGetPixel(image, col, row)) & 0xFFFFFFu);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixels;
}

bool DesktopSession::screenshot(const std::filesystem::path& file) const
{
    std::filesystem::create_directories(file.parent_path());
    ChildProcess import(
        {"/usr/bin/import", "-display", m_display, "-window", "root", file.string()},
        EnvironmentWith({{"DISPLAY", m_display}}), m_workDir, m_workDir / "import.log");
    // A timeout leaves no status and counts as failure; the child's destructor then ends the
    // program.
    const auto status = import.waitFor(std::chrono::seconds(60));
    return status && *status == 0;
}

namespace {

// True only for exit status 0 within 30 seconds. The log is named after the program and opened for
// appending, so repeated runs add to the same file.
bool RunOnDisplay(const std::string& program, const std::vector<std::string>& args,
                  const std::string& display, const std::filesystem::path& workDir)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto name = std::filesystem::path(program).filename().string();
    ChildProcess tool(argv, EnvironmentWith({{"DISPLAY", display}}), workDir,
                      workDir / (name + ".log"));
    const auto status = tool.waitFor(std::chrono::seconds(30));
    return status && *status == 0;
}

} // namespace

bool DesktopSession::xdotool(const std::vector<std::string>& args) const
{
    return RunOnDisplay("/usr/bin/xdotool", args, m_display, m_workDir);
}

bool DesktopSession::setxkbmap(const std::vector<std::string>& args) const
{
    return RunOnDisplay("/usr/bin/setxkbmap", args, m_display, m_workDir);
}

} // namespace kelra::test
