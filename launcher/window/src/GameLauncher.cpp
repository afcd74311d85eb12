#include "kelra/launcher/GameLauncher.h"

#include "kelra/launcher/InputMapping.h"
#include "kelra/launcher/WebAddress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <exception>
#include <filesystem>
#include <kelra/bridge/PageCommands.h>
#include <kelra/common/ErrorLog.h>
#include <kelra/common/ServerLists.h>
#include <system_error>

namespace kelra::launcher {

namespace {

// The view's host operations carried out by the real browser.
class BrowserPageHost : public PageHost
{
public:
    explicit BrowserPageHost(browser::OffscreenBrowser& browser) : m_browser(browser) {}
    void sendKeyEvent(const browser::KeyEvent& event) override { m_browser.sendKeyEvent(event); }
    void sendText(std::string_view utf8) override { m_browser.sendText(utf8); }
    void sendMouseClickEvent(const browser::MouseEvent& event, browser::MouseButtonType button,
                             bool mouseUp, int clickCount) override
    {
        m_browser.sendMouseClickEvent(event, button, mouseUp, clickCount);
    }
    void sendMouseMoveEvent(const browser::MouseEvent& event, bool mouseLeave) override
    {
        m_browser.sendMouseMoveEvent(event, mouseLeave);
    }
    void sendMouseWheelEvent(const browser::MouseEvent& event, int deltaX, int deltaY) override
    {
        m_browser.sendMouseWheelEvent(event, deltaX, deltaY);
    }
    void wasResized(int width, int height) override { m_browser.wasResized(width, height); }
    void sendFocusEvent(bool setFocus) override { m_browser.sendFocusEvent(setFocus); }

private:
    browser::OffscreenBrowser& m_browser;
};

GameStarter::Hooks StarterHooks(GameLauncher* window)
{
    GameStarter::Hooks hooks;
    hooks.minimize = [window] { window->Minimize(); };
    hooks.versionCheck = [window] { window->StartVersionCheck(); };
    hooks.writeErrorLog = [](const std::string& line) { WriteErrorLog(line); };
    return hooks;
}

} // namespace

GameLauncher::GameLauncher(GameLauncherParts parts)
    : ShapedWindow(QImage()), m_parts(std::move(parts)),
      m_handshake(
          m_parts.ui,
          [this](std::chrono::milliseconds delay) {
              return m_workers.stopRequest().waitFor(delay);
          },
          [this](std::function<void()> work) { m_workers.start(std::move(work)); }),
      m_bridge(m_parts.settings.newsPageUrl, *this, m_handshake,
               [](const std::string& line) {
                   try {
                       WriteErrorLog(line);
                   } catch (...) {
                       // Only a diagnosis: a log that cannot be written changes nothing else.
                   }
               }),
      m_gameStarter(m_parts.system, m_parts.taskbar,
                    LaunchTokens{m_parts.settings.launchToken, m_parts.settings.launchTokenLog},
                    StarterHooks(this))
{
    setWindowTitle(kApplicationTitle);
    setObjectName("GAMELAUNCHER");
    // The skin's outline is cut when the window first shows; nobody sees it before, and
    // the splash should not wait for it.
    setFixedSize(kSkinWidth, kSkinHeight);

    m_paintBox = new PageView(this);
    m_paintBox->setObjectName("PaintBox");
    m_paintBox->setGeometry(QRect(kPageOrigin, QSize(kPageWidth, kPageHeight)));

    browser::BrowserHandlers handlers;
    handlers.onPaint = [this](const std::uint8_t* bgra, int width, int height,
                              const std::vector<browser::Rect>& dirty) {
        m_paintBox->chrmosrPaint(bgra, width, height, dirty);
    };
    handlers.onLoadEnd = [this](const std::string&, bool, int) { chrmosrLoadEnd(); };
    handlers.onJsDialog = [this](const browser::JsDialog& dialog, browser::DialogAnswer answer) {
        chrmosrJsdialog(dialog, answer);
    };
    handlers.onCursorChange = [this](browser::CursorType type) {
        m_paintBox->chrmosrCursorChange(type);
    };
    handlers.onFailure = [this](const std::string& cause) { chrmosrFailure(cause); };

    m_chrmosr = std::make_unique<browser::OffscreenBrowser>(m_parts.ui, std::move(handlers));
    m_host = std::make_unique<BrowserPageHost>(*m_chrmosr);
    m_paintBox->setHost(m_host.get());
    m_paintBox->PaintBoxResize();
    m_charForwarder = std::make_unique<CharForwarder>(
        [this](std::string_view utf8) { m_chrmosr->sendText(utf8); });

    // The browser exists from the window's creation on and starts loading the page at once.
    browser::BrowserSettings browserSettings;
    browserSettings.browserPath = m_parts.settings.browserPath;
    browserSettings.url = m_parts.settings.newsPageUrl;
    browserSettings.width = kPageWidth;
    browserSettings.height = kPageHeight;
    browserSettings.runtimeFolder = m_parts.runtimeFolder;
    m_chrmosr->start(browserSettings);
}

GameLauncher::~GameLauncher()
{
    // No worker may outlive what it uses: the browser, below, first of all.
    StopWorkers();
    m_charForwarder.reset();
    m_paintBox->setHost(nullptr);
    m_chrmosr->shutdown();
}

void GameLauncher::setSplash(QWidget* splash, HandshakeTarget* target)
{
    m_splash = splash;
    m_splashTarget = target;
    m_handshake.setTarget(target);
}

void GameLauncher::setConfigDialog(std::function<void()> showModal)
{
    m_showConfig = std::move(showModal);
}

void GameLauncher::setUpdateSequence(std::function<void()> sequence)
{
    m_updateSequence = std::move(sequence);
}

void GameLauncher::setVersionCheck(std::function<void()> check)
{
    m_versionCheck = std::move(check);
}

void GameLauncher::FormShow()
{
    // The window stays off the screen until the page is ready; only the splash shows.
    if (m_splash) {
        m_splash->move(CentredOnPrimaryScreen(m_splash->size()));
        m_splash->show();
    }
    std::error_code ec;
    std::filesystem::remove("kelra2launcher.err", ec);
    m_requestStamp = MakeRequestStamp();
}

void GameLauncher::LoadSettings()
{
    if (m_parts.loadDebugLogSetting) {
        try {
            m_debugLogEnabled = m_parts.loadDebugLogSetting();
        } catch (...) {
            // An unreadable settings file leaves the client's log off.
        }
    }
}

void GameLauncher::ShowRealSize()
{
    // The primary screen need not begin at the desktop's origin (a primary monitor to the
    // right of another): centred on it, not on a screen-sized area at (0, 0).
    const QPoint origin = CentredOnPrimaryScreen(QSize(kSkinWidth, kSkinHeight));
    if (background().isNull() && m_parts.loadSkin)
        setBackground(m_parts.loadSkin());
    setFixedSize(kSkinWidth, kSkinHeight);
    move(origin);
    // A repeated call (the page announced itself again) re-centres the window but leaves a
    // launcher the player minimised, for instance for the game, where it is.
    if (!isVisible())
        show();
    if (!isMinimized()) {
        raise();
        activateWindow();
    }

    if (!TermsAccepted())
        RunPageScript(std::string(kShowTermsScript));

    if (!m_updateStarted) {
        m_updateStarted = true;
        if (m_updateSequence)
            m_workers.start(m_updateSequence);
    }
}

void GameLauncher::RunPageScript(const std::string& code)
{
    m_chrmosr->runScript(code);
}

void GameLauncher::ShowConfig()
{
    if (m_showConfig)
        m_showConfig();
}

void GameLauncher::Minimize()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow())
            widget->showMinimized();
    }
}

void GameLauncher::CloseLauncher()
{
    // Like the application being told to terminate: the loop ends after this event.
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void GameLauncher::OpenWebAddress(const std::string& address)
{
    launcher::OpenWebAddress(address);
}

void GameLauncher::PlayGame()
{
    m_gameStarter.PlayGame(m_debugLogEnabled);
}

void GameLauncher::StartVersionCheck()
{
    if (m_versionCheck)
        m_workers.start(m_versionCheck);
}

bool GameLauncher::StopWorkers()
{
    return m_workers.stopAndWait(kWorkerStopBound);
}

void GameLauncher::AcceptTerms()
{
    kelra::AcceptTerms();
}

void GameLauncher::closeEvent(QCloseEvent* event)
{
    // The workers start winding down now; the shell waits for them once the loop has ended.
    m_workers.requestStop();
    event->accept();
    emit closed();
}

void GameLauncher::chrmosrJsdialog(const browser::JsDialog& dialog,
                                   const browser::DialogAnswer& answer)
{
    // The dialog is never shown. The page's call returns only once the command has run
    // (for the options dialog: once it is closed), then as though it was dismissed.
    // A failing command still lets the page go on before the application's error box shows.
    try {
        m_bridge.handleDialog(dialog.originUrl, dialog.message, dialog.isMainFrame);
    } catch (...) {
        answer.answer(false);
        throw;
    }
    answer.answer(false);
}

void GameLauncher::chrmosrLoadEnd()
{
    m_bridge.loadEnded();
}

void GameLauncher::chrmosrFailure(const std::string&)
{
    // Without a browser the page can never announce itself: say so on the splash now
    // rather than leaving it connecting for ever.
    if (m_splashTarget && !m_handshake.PageReady())
        m_splashTarget->FailLoader();
}

} // namespace kelra::launcher
