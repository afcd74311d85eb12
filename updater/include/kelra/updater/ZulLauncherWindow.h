#pragma once
// The updater's window: a small shaped emblem with the animated logo and one line of text.
// Its creation starts the check on a worker thread; the outcome stops the logo and closes the
// program three seconds later, a successful replacement ends the program at once.

#include "kelra/qtui/QtUiQueue.h"
#include "kelra/qtui/ShapedWindow.h"
#include "kelra/updater/UpdaterSession.h"

#include <QLabel>
#include <QMovie>
#include <QTimer>

#include <string>

namespace kelra {

class T_ZulLauncher : public ShapedWindow, private UpdaterView
{
    Q_OBJECT

public:
    explicit T_ZulLauncher(ZulLauncherServices services, QWidget* parent = nullptr);
    // Waits for a running check to finish: its last steps still talk to the window.
    ~T_ZulLauncher() override;

    QLabel* INFO = nullptr;
    QLabel* LOGO = nullptr;
    QLabel* DESC_LOGO = nullptr;
    QMovie* LogoMovie = nullptr;
    QTimer* TimerToClose = nullptr;

    const std::string& requestStamp() const { return m_session.requestStamp(); }
    bool checkFinished() const { return m_session.checkFinished(); }

private:
    void FormCreate();

    // UpdaterView
    void setInfoText(const std::string& text) override;
    void stopLogo() override;
    void startCloseTimer(std::chrono::milliseconds delay) override;
    void leaveEventLoop() override;

    QtUiQueue m_ui;
    UpdaterSession m_session;
};

} // namespace kelra
