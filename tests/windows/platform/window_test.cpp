// Windows, displays and the taskbar with real windows (on the display wine draws to).
#include "Child.h"
#include "kelra/platform/Platform.h"
#include "ShellRequest_win32.h"

#include <atomic>
#include <cctype>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using kelra::test::HelperPath;
using kelra::test::RunToEnd;
using kelra::test::Wide;

// The title the update engine looks for, made longer with letters no ANSI code page has all
// of, so a narrow call anywhere on the way would lose it, and with the test's name: the suite's
// processes share one window list when ctest runs them side by side.
std::string testTitle()
{
    return std::string("Vardo2 - Quintor Ação 中文 ") +
           testing::UnitTest::GetInstance()->current_test_info()->name();
}

constexpr const wchar_t* kClassName = L"KelraPlatformTestWindow";

LRESULT CALLBACK plainWindowProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    return ::DefWindowProcW(window, message, w, l);
}

// One window of a class of the test's own; destroyed with the object unless destroyed before.
class Window
{
public:
    Window(const std::string& title, bool shown, HWND parent = nullptr)
    {
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = plainWindowProc;
            wc.hInstance = ::GetModuleHandleW(nullptr);
            wc.lpszClassName = kClassName;
            return ::RegisterClassW(&wc) != 0;
        }();
        const DWORD style = parent ? WS_CHILD : WS_OVERLAPPEDWINDOW;
        if (!registered)
            return;
        m_window = ::CreateWindowExW(0, kClassName, Wide(title).c_str(),
                                     style | (shown ? WS_VISIBLE : 0), 10, 10, 300, 200, parent,
                                     nullptr, ::GetModuleHandleW(nullptr), nullptr);
    }
    ~Window() { destroy(); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND get() const { return m_window; }
    void destroy()
    {
        if (m_window)
            ::DestroyWindow(m_window);
        m_window = nullptr;
    }

private:
    HWND m_window = nullptr;
};

BOOL CALLBACK addMonitor(HMONITOR, HDC, LPRECT monitor, LPARAM data)
{
    auto* all = reinterpret_cast<RECT*>(data);
    ::UnionRect(all, all, monitor);
    return TRUE;
}

struct TitleCase
{
    const char* what;
    bool shown;
    std::string asked;
    bool found;
};

TEST(TopLevelWindow, FoundByTitleWhileItExists)
{
    const std::string title = testTitle();
    std::string upper = title;
    for (std::size_t i = 0; i < std::string("Vardo2 - Quintor").size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    const TitleCase cases[] = {
        {"the same title", true, title, true},
        {"a hidden window counts", false, title, true},
        // The system compares titles without regard to letter case.
        {"letter case aside", true, upper, true},
        {"the title's beginning only", true, "Vardo2 - Quintor", false},
        {"the title and more", true, title + " ", false},
    };
    for (const auto& c : cases) {
        Window window(title, c.shown);
        ASSERT_NE(window.get(), nullptr) << "no display for the test's windows";
        EXPECT_EQ(kelra::TopLevelWindowExists(c.asked), c.found) << c.what;
        window.destroy();
        EXPECT_FALSE(kelra::TopLevelWindowExists(c.asked)) << c.what << " (destroyed)";
    }
}

TEST(TopLevelWindow, AnotherProcessFindsItByTitle)
{
    const std::string title = testTitle();
    // The engine asks for the game client's window, which another process owns.
    Window window(title, true);
    ASSERT_NE(window.get(), nullptr);
    EXPECT_EQ(RunToEnd(HelperPath(), L"window \"" + Wide(title) + L"\""), 1u);
    window.destroy();
    EXPECT_EQ(RunToEnd(HelperPath(), L"window \"" + Wide(title) + L"\""), 0u);
}

TEST(TopLevelWindow, AChildWindowWithTheTitleIsNotOne)
{
    const std::string title = testTitle();
    Window parent("kelra parent", true);
    Window child(title, true, parent.get());
    ASSERT_NE(child.get(), nullptr);
    EXPECT_FALSE(kelra::TopLevelWindowExists(title));
}

TEST(Display, ModesOfThePrimaryDisplayAndAVirtualScreenOverEveryMonitor)
{
    const auto modes = kelra::DisplayModes();
    ASSERT_FALSE(modes.empty());
    // The current display device is the primary monitor's: its modes, named by device.
    MONITORINFOEXW primary{};
    primary.cbSize = sizeof primary;
    ASSERT_TRUE(
        ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary));
    std::vector<std::pair<int, int>> byDevice;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    for (DWORD n = 0; ::EnumDisplaySettingsW(primary.szDevice, n, &mode); ++n)
        byDevice.emplace_back(static_cast<int>(mode.dmPelsWidth),
                              static_cast<int>(mode.dmPelsHeight));
    ASSERT_EQ(modes.size(), byDevice.size());
    for (std::size_t i = 0; i < modes.size(); ++i) {
        EXPECT_GT(modes[i].width, 0);
        EXPECT_GT(modes[i].height, 0);
        EXPECT_EQ(std::make_pair(modes[i].width, modes[i].height), byDevice[i]) << "mode " << i;
    }

    RECT all{};
    ::EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&all));
    const auto size = kelra::VirtualScreenSize();
    EXPECT_EQ(size.width, all.right - all.left);
    EXPECT_EQ(size.height, all.bottom - all.top);
    std::cout << "display: " << modes.size() << " modes, virtual screen " << size.width << "x"
              << size.height << "\n";
}

// Our side of the taskbar: the object is created and every call reaches it and is accepted.
// Whether a button shows the bar is the taskbar's business (wine draws none).
TEST(Taskbar, CallsForTheAttachedWindowAreAccepted)
{
    Window window("Vardo2 Game Launcher", true);
    ASSERT_NE(window.get(), nullptr);
    kelra::SystemTaskbar taskbar("kelra2launcher.desktop");
    EXPECT_FALSE(taskbar.TaskbarReady());
    ASSERT_TRUE(taskbar.InitTaskbar());
    EXPECT_TRUE(taskbar.InitTaskbar());
    EXPECT_TRUE(taskbar.TaskbarReady());

    // No window yet: nothing to address.
    EXPECT_FALSE(taskbar.SetTaskbarState(kelra::tsNormal));
    EXPECT_FALSE(taskbar.SetTaskbarProgress(1, 2));

    taskbar.attachWindow(reinterpret_cast<std::uintptr_t>(window.get()));
    for (int state = 0; state <= 5; ++state)
        EXPECT_TRUE(taskbar.SetTaskbarState(state)) << "state " << state;
    EXPECT_TRUE(taskbar.SetTaskbarProgress(100, 100));
    EXPECT_TRUE(taskbar.SetTaskbarProgress(5'000'000'000ull, 10'000'000'000ull));
}

TEST(Taskbar, CallsFromSeveralThreadsAllGetTheirAnswer)
{
    Window window("Vardo2 Game Launcher", true);
    ASSERT_NE(window.get(), nullptr);
    kelra::SystemTaskbar taskbar("kelra2launcher.desktop");
    ASSERT_TRUE(taskbar.InitTaskbar());
    taskbar.attachWindow(reinterpret_cast<std::uintptr_t>(window.get()));
    std::atomic<int> accepted{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&taskbar, &accepted] {
            for (int i = 0; i < 50; ++i) {
                accepted += taskbar.setProgress(static_cast<std::uint64_t>(i), 50) ? 1 : 0;
                accepted += taskbar.setState(kelra::tsNormal) ? 1 : 0;
            }
        });
    }
    // The window's own thread asks too, while the workers' calls are carried out.
    for (int i = 0; i < 50; ++i)
        accepted += taskbar.setState(kelra::tsPaused) ? 1 : 0;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(accepted.load(), 4 * 100 + 50);
}

} // namespace

namespace {

// What reaches the shell for a start: wine shows no consent prompt, so its owner is checked in
// the request ShellRun hands over. The owner is the program's window while it exists; a
// started program still runs with one set.
TEST(ShellRunOwner, ThePromptIsOwnedByTheProgramsWindowWhileItExists)
{
    const std::wstring file = HelperPath().wstring();
    const std::wstring none;
    EXPECT_EQ(kelra::ShellRequest(file, none, kelra::roElevate).hwnd, nullptr)
        << "an owner unasked";

    Window launcher(testTitle(), true);
    ASSERT_NE(launcher.get(), nullptr);
    kelra::SetShellOwnerWindow(reinterpret_cast<std::uintptr_t>(launcher.get()));
    EXPECT_EQ(kelra::ShellRequest(file, none, kelra::roElevate).hwnd, launcher.get());
    EXPECT_EQ(kelra::ShellRequest(file, none, 0).hwnd, launcher.get());
    EXPECT_EQ(kelra::ShellRun(HelperPath(), "exit 4", kelra::roWait | kelra::roElevate), 4);

    launcher.destroy();
    EXPECT_EQ(kelra::ShellRequest(file, none, kelra::roElevate).hwnd, nullptr)
        << "a destroyed owner";
    kelra::SetShellOwnerWindow(0);
    EXPECT_EQ(kelra::ShellRequest(file, none, kelra::roElevate).hwnd, nullptr);
}

} // namespace
