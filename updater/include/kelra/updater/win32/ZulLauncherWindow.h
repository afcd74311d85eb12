#pragma once
// The updater's window on Windows: a layered window drawn from the picture's per-pixel alpha,
// the animated logo, the caption and one line of text, all composed into one premultiplied
// bitmap that UpdateLayeredWindow shows. Pressing the left button anywhere on it drags it.
// What it shows, when and in which order is the session's (UpdaterSession).

#include "kelra/core/UiQueue.h"
#include "kelra/updater/UpdaterSession.h"
#include "kelra/winui/Pictures.h"
#include "kelra/winui/WinHandles.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kelra {

namespace win32 {

// Work for the window's thread: queued in order and run by the window procedure when its
// message arrives. Work left when the window goes is dropped with the queue.
class WindowUiQueue : public UiQueue
{
public:
    static constexpr UINT kMessage = WM_APP + 1;

    void attach(HWND window);
    void post(std::function<void()> work) override;
    // On the window's thread, for kMessage.
    void runQueued();

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
    HWND m_window = nullptr;
};

} // namespace win32

class T_ZulLauncher final : private UpdaterView
{
public:
    // Creates the window (not yet shown) and runs FormCreate. COM is initialised on this
    // thread for the window's life. Throws std::runtime_error when the window or its pictures
    // cannot be made.
    explicit T_ZulLauncher(ZulLauncherServices services);
    // Hides the window, then waits for a running check before the window goes.
    ~T_ZulLauncher() override;
    T_ZulLauncher(const T_ZulLauncher&) = delete;
    T_ZulLauncher& operator=(const T_ZulLauncher&) = delete;

    void show();
    HWND handle() const { return m_window.get(); }

    // What the window shows, for tests.
    const win32::Picture& frame() const { return m_frame; }
    const std::wstring& infoText() const { return m_infoText; }
    int logoFrame() const { return m_logoFrame; }
    int logoFrameCount() const { return static_cast<int>(m_logo.frames.size()); }
    std::chrono::milliseconds logoDelay(int frame) const { return m_logo.delays.at(frame); }
    bool logoRunning() const { return m_logoRunning; }
    bool closeTimerActive() const { return m_closeTimerActive; }
    const std::string& requestStamp() const { return m_session.requestStamp(); }
    bool checkFinished() const { return m_session.checkFinished(); }

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void FormCreate();
    void BACKGROUNDMouseDown();
    void nextLogoFrame();
    void compose();
    void present();

    // UpdaterView
    void setInfoText(const std::string& text) override;
    void stopLogo() override;
    void startCloseTimer(std::chrono::milliseconds delay) override;
    void leaveEventLoop() override;

    win32::ComApartment m_com;
    win32::Picture m_background; // with the caption on it: what never changes
    win32::Animation m_logo;
    win32::UniqueFont m_font;
    std::wstring m_infoText;
    std::vector<std::uint8_t> m_infoCoverage;
    win32::Picture m_frame;
    int m_logoFrame = 0;
    bool m_logoRunning = false;
    bool m_closeTimerActive = false;
    win32::WindowUiQueue m_ui;
    std::unique_ptr<win32::WindowClass> m_class;
    win32::UniqueWindow m_window;
    UpdaterSession m_session;
};

} // namespace kelra
