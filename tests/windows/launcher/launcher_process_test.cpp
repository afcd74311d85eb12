// kelra2launcher.exe itself under wine: one launcher per session with two real processes,
// and its windows on the screen.

#include "Screenshot.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

// Starts from the test program's own path, so the working directory the tests run in does not
// matter.
std::filesystem::path BuiltLauncher()
{
    wchar_t self[MAX_PATH]{};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / KELRA_LAUNCHER_FROM_TEST;
}

// A process of the launcher in a folder of its own; ended and waited for with the object.
class Launcher
{
public:
    explicit Launcher(const std::filesystem::path& exe)
    {
        // The path is quoted because it may hold spaces. The string is not const since
        // CreateProcessW may write into its command line.
        std::wstring line = L"\"" + exe.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        m_started = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     exe.parent_path().c_str(), &startup, &m_process) != FALSE;
    }
    // Ends a process that still runs, then waits up to ten seconds for it to be gone, because its
    // files can't be removed from the folder while it runs. Nothing is done when the start failed,
    // as there are no handles to close.
    ~Launcher()
    {
        if (!m_started)
            return;
        if (::WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT)
            ::TerminateProcess(m_process.hProcess, 9);
        ::WaitForSingleObject(m_process.hProcess, 10000);
        ::CloseHandle(m_process.hThread);
        ::CloseHandle(m_process.hProcess);
    }
    bool started() const { return m_started; }
    // The exit code once it ended within the wait; STILL_ACTIVE otherwise.
    DWORD exitCode(DWORD wait)
    {
        ::WaitForSingleObject(m_process.hProcess, wait);
        // Stays STILL_ACTIVE if the query fails; a process still running reports the same value.
        DWORD code = STILL_ACTIVE;
        ::GetExitCodeProcess(m_process.hProcess, &code);
        return code;
    }
    DWORD id() const { return m_process.dwProcessId; }

private:
    PROCESS_INFORMATION m_process{};
    bool m_started = false;
};

// Carries the process to look for into the window enumeration and the window found back out of it.
struct Found
{
    DWORD process;
    HWND window = nullptr;
};

// Matches on owner and class together, since another launcher's window may have the same class.
// FALSE stops the enumeration at the first match, TRUE goes on to the next window.
BOOL CALLBACK FindMain(HWND window, LPARAM data)
{
    auto* found = reinterpret_cast<Found*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    wchar_t name[64]{};
    ::GetClassNameW(window, name, 64);
    if (owner == found->process && std::wstring(name) == L"TGAMELAUNCHER") {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

HWND MainWindowOf(DWORD process)
{
    Found found{process};
    // Up to 200 tries with 50 ms between them, about ten seconds, as the window appears some time
    // after the process starts. Null comes back if it does not.
    for (int i = 0; i < 200 && !found.window; ++i) {
        ::EnumWindows(&FindMain, reinterpret_cast<LPARAM>(&found));
        if (!found.window)
            ::Sleep(50);
    }
    return found.window;
}

TEST(LauncherProcess, SecondLauncherEndsAtOnceTheFirstRunsOn)
{
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kelra-launcher-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto exe = folder / "kelra2launcher.exe";
    // The launcher runs from a copy in a fresh folder, so the files it makes there can be checked
    // and removed without touching the build's folder.
    std::filesystem::copy_file(BuiltLauncher(), exe);
    {
        // Both processes live in this inner block, so they have ended before the folder is removed
        // below, also when an assertion leaves the test early.
        Launcher first(exe);
        ASSERT_TRUE(first.started());
        const HWND main = MainWindowOf(first.id());
        ASSERT_NE(main, nullptr) << "the first launcher shows its windows";

        // Started only once the first one's window was found, so the first is surely up when the
        // second looks for it.
        Launcher second(exe);
        ASSERT_TRUE(second.started());
        // The exit code -1 read as an unsigned DWORD.
        EXPECT_EQ(second.exitCode(30000), 4294967295u);
        // A wait of 0 only asks: the first launcher must have outlived the second.
        EXPECT_EQ(first.exitCode(0), STILL_ACTIVE);

        // This build has no page engine: the splash says at once that no page comes.
        kelra::test::Pump(1500);
        const RECT screen{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
        std::cout << "screenshot: "
                  << kelra::test::SaveBmp(kelra::test::GrabScreen(screen), "launcher-process-splash")
                         .string()
                  << "\n";
        // Its options dialog's files were made on creation.
        EXPECT_TRUE(std::filesystem::exists(folder / "kelra2.dat"));
        EXPECT_TRUE(std::filesystem::exists(folder / "kelra2.cfg"));

        ::PostMessageW(main, WM_CLOSE, 0, 0);
        // Closing the main window has to end the whole process, with code 0, within thirty
        // seconds.
        EXPECT_EQ(first.exitCode(30000), 0u);
    }
    // With an error code the removal does not throw, so a file still held does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

} // namespace
