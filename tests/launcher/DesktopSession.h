#pragma once
// A private X display for one test (Xvfb, optionally with a window manager), the windows on
// it as the test sees them, synthetic input through xdotool, and screenshots.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelra::test {

struct XWindowInfo
{
    unsigned long id = 0;
    std::string title;
    int pid = 0; // _NET_WM_PID, 0 when absent
    int x = 0;   // root coordinates of the client area
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    bool iconic = false; // WM_STATE says iconic (minimised by the window manager)
};

// The shared fixtures have a ChildProcess of their own (kelra/test/ChildProcess.h); this one
// lives in a namespace of its own so the two never meet at the linker.
inline namespace session {

// A child process with its own environment; killed (whole process group) when destroyed.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::filesystem::path& cwd, const std::filesystem::path& output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_pid; }
    // The exit status once it ended (128 + signal when killed), nothing while it runs.
    std::optional<int> poll();
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    void kill();

private:
    int m_pid = -1;
    std::string m_program;
    std::optional<int> m_status;
};

} // namespace session

class DesktopSession
{
public:
    // Starts Xvfb with one screen of the given size; withWindowManager adds openbox.
    DesktopSession(int width, int height, bool withWindowManager,
                   const std::filesystem::path& workDir);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return m_display; }
    bool hasWindowManager() const { return m_wm != nullptr; }

    // Every window titled exactly `title` (viewable or not); an empty title: every window
    // that has one.
    std::vector<XWindowInfo> windows(const std::string& title) const;
    // Polls until a window of that title and size satisfies pred; nothing after timeout.
    std::optional<XWindowInfo> waitForWindow(const std::string& title, int width, int height,
                                             const std::function<bool(const XWindowInfo&)>& pred,
                                             std::chrono::milliseconds timeout) const;

    // True once the window manager has shown a window of ours mapped now. It handles its
    // requests in the order they reached the X server, so whatever any client asked of it
    // before has been handled too: the later event a "nothing changed" check waits for.
    bool managerCaughtUp(std::chrono::milliseconds timeout) const;

    // Pixels of a root-window area as 0xRRGGBB values, row by row.
    std::vector<unsigned> grab(int x, int y, int width, int height) const;
    // "import -window root" into file.
    bool screenshot(const std::filesystem::path& file) const;

    // xdotool with these arguments on this display; true when it ended with 0.
    bool xdotool(const std::vector<std::string>& args) const;
    // setxkbmap with these arguments on this display (a keyboard layout such as "br").
    bool setxkbmap(const std::vector<std::string>& args) const;

private:
    void stopServer();

    std::string m_display;
    std::filesystem::path m_workDir;
    int m_xvfbPid = -1;
    std::unique_ptr<ChildProcess> m_wm;
};

// The environment of this process with some names replaced or added.
std::vector<std::string>
EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& set);

} // namespace kelra::test
