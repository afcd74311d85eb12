#pragma once
// TSPLASH: the small shaped window shown while the news page loads. Two states: connecting
// (pale yellow text, logo animating) and failed (red text, logo still, close button).

#include <QLabel>
#include <QMovie>
#include <chrono>
#include <functional>
#include <kelra/bridge/PageHandshake.h>
#include <kelra/launcher/front/SplashState.h>
#include <kelra/qtui/ShapedWindow.h>

namespace kelra::launcher {

class GameLauncher;

// A picture that reports a left click (BTN_CLOSE).
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class Splash : public ShapedWindow, public HandshakeTarget
{
    Q_OBJECT

public:
    // Made and shown before the main window, so it reaches the screen first; the main window
    // is plugged in once it exists (setMainWindow).
    Splash();
    void setMainWindow(GameLauncher* mainWindow) { m_mainWindow = mainWindow; }
    // Centred on the primary screen, shown, and handed to the display at once.
    void showNow();
    bool painted() const { return m_painted; }
    // Runs work once, on a later turn of context's loop: after the first paint, or when the
    // splash is hidden unpainted, or when `bound` has passed, whichever comes first. A splash
    // that is never exposed (another workspace, a hand-over before its first frame) must not
    // hold back what waits for its paint.
    void whenPainted(QObject* context, std::function<void()> work,
                     std::chrono::milliseconds bound);

    // HandshakeTarget.
    void FailLoader() override;
    void ExecuteLauncher() override;

    void BTN_CLOSEClick();

    bool failed() const { return m_state.failed(); }
    const SplashState& state() const { return m_state; }
    QLabel* info() const { return m_info; }
    QLabel* logo() const { return m_logo; }
    ClickableLabel* closeButton() const { return m_close; }
    // The logo's animation: none until the splash has been painted once (its first frame is
    // shown from a picture decoded at build time until then), none once it failed before.
    QMovie* logoMovie() const { return m_movie; }

signals:
    // Once, when the splash is first painted: it is on the screen, and what the launcher put
    // off until then may run.
    void firstPainted();
    // When it is hidden before it was ever painted.
    void hiddenUnpainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The window manager's close (Alt+F4) is refused; the application's own is not.
    void closeEvent(QCloseEvent* event) override;

private:
    void showInfo();
    void startLogoAnimation();

    GameLauncher* m_mainWindow = nullptr;
    QLabel* m_logo = nullptr;
    QMovie* m_movie = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_info = nullptr;
    ClickableLabel* m_close = nullptr;
    SplashState m_state;
    bool m_painted = false;
};

} // namespace kelra::launcher
