#pragma once
// TSPLASH on Windows: one layered window drawn from the background picture's per-pixel alpha,
// with the animated logo, the caption, the line of text and (once failed) the close button
// composed onto it. What it shows and where a press lands is SplashState's; this only draws.

#include <windows.h>

#include <functional>
#include <kelra/bridge/PageHandshake.h>
#include <kelra/launcher/front/SplashState.h>
#include <kelra/winui/Pictures.h>
#include <kelra/winui/WinHandles.h>
#include <memory>

namespace kelra::winui {

class SplashWindow final : public HandshakeTarget
{
public:
    // Created hidden. COM must be initialised on the thread (the pictures are decoded with
    // the imaging component). Throws std::runtime_error when a picture or the window fails.
    explicit SplashWindow(HWND owner = nullptr);
    ~SplashWindow() override;
    SplashWindow(const SplashWindow&) = delete;
    SplashWindow& operator=(const SplashWindow&) = delete;

    // What the splash hands to the main window: its real size (ExecuteLauncher) and its close
    // (the close button, which ends the application).
    void setShowRealSize(std::function<void()> showRealSize) { m_showRealSize = std::move(showRealSize); }
    void setCloseMainWindow(std::function<void()> close) { m_closeMain = std::move(close); }

    // Centred on the screen, connecting, logo animating.
    void show();

    // HandshakeTarget.
    void FailLoader() override;
    void ExecuteLauncher() override;
    void BTN_CLOSEClick();

    HWND handle() const { return m_window.get(); }
    const launcher::SplashState& state() const { return m_state; }
    const win32::Picture& frame() const { return m_frame; }
    int logoFrame() const { return m_logoFrame; }

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void LOGOMouseDown();
    void nextLogoFrame();
    void setInfo();
    void present();

    launcher::SplashState m_state;
    win32::Picture m_background; // with the caption on it
    win32::Picture m_close;
    win32::Animation m_logo;
    win32::UniqueFont m_font;
    std::vector<std::uint8_t> m_infoCoverage;
    win32::Picture m_frame;
    int m_logoFrame = 0;
    bool m_pressOnClose = false;
    std::function<void()> m_showRealSize;
    std::function<void()> m_closeMain;
    std::unique_ptr<win32::WindowClass> m_class;
    win32::UniqueWindow m_window;
};

} // namespace kelra::winui
