#pragma once
// kelra2launcher.exe of the win64 build as a player meets it, under wine on a private Xvfb: a
// release of the publisher served by nginx on loopback with the news page, an installation
// holding only the launcher and its settings, and the stand-in browser as its browser. The
// stand-in's page is scripted: its commands wait for gate files the test makes when the
// player would act. What Windows sees of the windows and processes comes from a small probe
// program run in the same prefix.

#include "WineDesktop.h"

#include "kelra/test/NginxServer.h"
#include "kelra/test/TempDir.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelra::test {

inline constexpr const char* kWineToken = "Tk0Launch1Token2Plain3Value4Abc";
inline constexpr const char* kWineTokenLog = "Lg9Launch8Token7WithLog6Value5X";

// A top-level window as Windows has it.
struct WinWindow
{
    std::string className;
    std::string title;
    bool visible = false;
    bool iconic = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool answers = false; // its thread takes messages
    bool enabled = false;  // takes the user's input (a modal dialog's owner does not)
    std::string owner;     // the class of the window that owns it, if any
};

class LauncherOnWine
{
public:
    // page: the stand-in's page script; "GATE(name)" in it becomes the Windows path of the
    // gate file `name`, which act(name) makes. newerLauncher: the release published carries a
    // newer build of the launcher than the one installed (publishedLauncher), so the installed
    // one updates itself.
    explicit LauncherOnWine(const std::string& page, bool newerLauncher = false);
    ~LauncherOnWine();

    void start();
    ChildProcess& launcher() { return *m_launcher; }
    void act(const std::string& gate) const;

    std::vector<WinWindow> windows() const;
    std::optional<WinWindow> window(const std::string& className) const;
    // Waits until the window of that class satisfies `ok`; the last state seen otherwise.
    std::optional<WinWindow> waitForWindow(const std::string& className,
                                           bool (*ok)(const WinWindow&),
                                           std::chrono::milliseconds timeout) const;
    // Executable names of the prefix's processes.
    std::vector<std::string> processes() const;
    bool closeWindows(const std::string& className) const;
    // A click on the control `id` of the window titled `title`.
    bool click(const std::string& title, int id) const;
    // A drag with the left button from (x, y) of the shown window of that class by (dx, dy).
    bool drag(const std::string& className, int x, int y, int dx, int dy) const;

    // The shell's open verb for http addresses starts a stand-in that records the address
    // (webAddressesOpened); wine's own (winebrowser) would hand it to a browser of the Linux
    // machine. The stand-in is registered under HKLM\Software\Classes: wine 8's shell does
    // not read HKCU\Software\Classes for it. The prefix's handler comes back with the object.
    void recordWebAddresses();
    std::vector<std::string> webAddressesOpened() const;
    // The file name of the program that started the stand-in handler ("explorer.exe").
    std::string webHandlerStartedBy() const;

    // The expressions the launcher had the page evaluate, in order.
    std::vector<std::string> evaluated() const;
    std::vector<std::string> standinLog() const;
    bool waitForEvaluated(const std::string& expression, std::chrono::milliseconds timeout) const;

    // The page calls of the Linux kelra2update on a copy of the same installation, against
    // the same server.
    std::vector<std::string> linuxPageCalls() const;

    void shot(const std::string& name) const;

    TempDir work;
    std::filesystem::path game;    // the game build the release was made from
    std::filesystem::path install; // the player's folder
    std::filesystem::path termsFlag;
    std::filesystem::path publishedLauncher;
    std::unique_ptr<NginxServer> nginx;
    std::string newsPageUrl;
    WineDesktop desktop;

private:
    std::vector<std::string> probe(const std::vector<std::string>& args) const;
    void publish();

    std::filesystem::path m_outputDir;
    std::string m_webHandlerBefore;
    std::unique_ptr<ChildProcess> m_launcher;
};

} // namespace kelra::test
