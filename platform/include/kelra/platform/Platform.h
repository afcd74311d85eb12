#pragma once
// Operating-system services of both programs. One header; the implementation is picked by
// CMake (posix/ or win32/).

#include "kelra/core/System.h"
#include "kelra/core/Taskbar.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelra {

// --- process start and rights -------------------------------------------------------------

// Windows: the token is a member of Administrators (not for deny only). POSIX: the right to
// write the installation folder (the executable's folder).
bool IsAdministrator();
// Windows: EnableLUA is a non-zero number. POSIX: a polkit agent and pkexec are available
// (then roElevate starts through pkexec).
bool IsUACEnabled();
// Windows: through the shell, Parameters handed over as the command-line text (none at all
// when empty); roElevate asks for "runas" when IsUACEnabled(), a refused prompt gives -1.
// POSIX: Starts FileName with Parameters (none at all when empty; else split by
// SplitParameters).
// -1 when it could not be started; else 0, or with roWait the exit code. With roElevate a
// caller without IsAdministrator() starts it through pkexec when IsUACEnabled(), and returns
// only once the prompt has been answered (-1 when refused or dismissed, also without roWait);
// a caller with the rights starts it directly.
int ShellRun(const std::filesystem::path& fileName, const std::string& parameters,
             unsigned options);
// POSIX: in a process that runs as root for a person (pkexec, sudo), removes each session
// variable whose value fails its check for that person's session (a local display, their own
// authority file, a bus socket in their runtime folder, a locale name; docs/privileges.md) and
// every other bus address, before the toolkit or the taskbar reads one: a program of that
// person's chose them, and a bus address can name a program to run. Nothing in any other
// process. Windows: nothing.
void DropUncheckedSessionVariables();
// The program's top-level window (an HWND on Windows; 0: none), which owns what the shell
// shows for a later ShellRun, so that a consent prompt comes up in front of it rather than
// behind. A window destroyed since counts as none. POSIX: nothing (the polkit agent places its
// own dialog).
void SetShellOwnerWindow(std::uintptr_t nativeWindow);
// Ends the own process at once with the highest exit status the system allows (4294967295 on
// Windows, 255 on POSIX).
[[noreturn]] void TerminateSelf();

// --- single instance ----------------------------------------------------------------------

// Takes the lock "<name>" for the process's life (released by the system when the process
// ends, also by a crash or a kill). False when another process holds it.
bool AcquireSingleInstanceLock(const std::string& name);
// Takes "Vardo2GameLauncher" or ends the process with TerminateSelf.
void CheckSingleInstance();

// --- windows and displays -----------------------------------------------------------------

// True while a top-level window titled exactly `title` exists (Windows: FindWindowW, which
// ignores letter case; X11: _NET_CLIENT_LIST and _NET_WM_NAME). False when no display can be
// reached.
bool TopLevelWindowExists(const std::string& title);

struct DisplayMode
{
    int width = 0;
    int height = 0;
};
// The modes of the current display, in the order the system lists them.
std::vector<DisplayMode> DisplayModes();
// Size of the virtual desktop: the union of all screens.
DisplayMode VirtualScreenSize();

// --- taskbar progress ---------------------------------------------------------------------

// The launcher-entry signal on the session bus (POSIX), or the taskbar list (Windows).
// Calls from any thread are carried out in order.
class SystemTaskbar : public Taskbar
{
public:
    // appId: the desktop entry the button belongs to (e.g. "kelra2launcher.desktop").
    explicit SystemTaskbar(std::string appId);
    ~SystemTaskbar() override;
    SystemTaskbar(const SystemTaskbar&) = delete;
    SystemTaskbar& operator=(const SystemTaskbar&) = delete;

    // Connects to the session bus (POSIX) or creates the taskbar list (Windows) once; true
    // while it is held. Failures are silent.
    bool InitTaskbar();
    // The program's own top-level window whose button the calls address: an HWND on Windows
    // (until one is attached every call answers false there); ignored on POSIX, where the
    // button is found by appId. May be called again when the window changes, from any thread.
    void attachWindow(std::uintptr_t nativeWindow);
    bool TaskbarReady() const { return ready(); }
    // State 0 none, 1 indeterminate, 2 normal, 3 error, 4 paused, other values as 0. False
    // when the bus / taskbar is not reachable or refused the call.
    bool SetTaskbarState(int state) { return setState(state); }
    bool SetTaskbarProgress(std::uint64_t completed, std::uint64_t total)
    {
        return setProgress(completed, total);
    }
    bool ready() const override;
    bool setState(int state) override;
    bool setProgress(std::uint64_t completed, std::uint64_t total) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// --- the player's desktop -----------------------------------------------------------------

struct DesktopIcon
{
    int size = 0;    // square, in pixels
    std::string png; // the picture's bytes
};

// How the desktop shows and starts a program.
struct DesktopEntry
{
    std::string id;                   // the entry's file name without ".desktop"; the icon's name
    std::string name;                 // shown under the icon
    std::string comment;              // shown as its tooltip
    std::filesystem::path executable; // what it starts, without arguments
    std::string windowClass;          // the class of the program's windows, so they join it
    std::vector<DesktopIcon> icons;
};

// POSIX: the freedesktop entry <id>.desktop in applications/ and each icon as
// icons/hicolor/<n>x<n>/apps/<id>.png, under the player's data folder ($XDG_DATA_HOME, else
// ~/.local/share). A file whose content is already what it would be is left alone; others are
// replaced in one step (WriteFileAtomically). Windows: nothing (shortcuts are the installer's).
// Returns how many files were written; throws std::system_error when one cannot be.
int InstallDesktopEntry(const DesktopEntry& entry);

// --- System for the core ------------------------------------------------------------------

class OsSystem : public System
{
public:
    std::filesystem::path executablePath() const override;
    bool windowExists(const std::string& title) const override;
    int shellRun(const std::filesystem::path& file, const std::string& parameters,
                 unsigned options) override;
    [[noreturn]] void terminateSelf() override;
};

} // namespace kelra
