#include "WinLauncher.h"

#include "WebAddress.h"

#include <kelra/bridge/PageCommands.h>
#include <kelra/common/ErrorLog.h>
#include <kelra/common/ServerLists.h>
#include <kelra/winui/Text.h>
#include <system_error>

namespace kelra::launcher {

namespace {

void LogQuietly(const std::string& line)
{
    try {
        WriteErrorLog(line);
    } catch (...) {
        // Only a diagnosis: a log that cannot be written changes nothing else.
    }
}

} // namespace

WinLauncher::WinLauncher(WinLauncherParts parts)
    : m_parts(std::move(parts)), m_splash(m_window.handle()),
      m_handshake(
          m_parts.ui,
          [this](std::chrono::milliseconds delay) { return m_workers.stopRequest().waitFor(delay); },
          [this](std::function<void()> work) { m_workers.start(std::move(work)); }),
      m_bridge(m_parts.settings.newsPageUrl, *this, m_handshake, &LogQuietly),
      m_gameStarter(m_parts.system, m_parts.taskbar,
                    LaunchTokens{m_parts.settings.launchToken, m_parts.settings.launchTokenLog},
                    GameStarter::Hooks{[this] { Minimize(); },
                                       [this] {
                                           if (m_versionCheck)
                                               m_workers.start(m_versionCheck);
                                       },
                                       &LogQuietly})
{
    m_splash.setShowRealSize([this] { ShowRealSize(); });
    m_splash.setCloseMainWindow([this] { CloseLauncher(); });
    m_handshake.setTarget(&m_splash);
    m_window.setOnClose([this] { CloseLauncher(); });

    PageEngineEvents events;
    events.onPaint = [this](const std::uint8_t* bgra, int width, int height,
                            const std::vector<browser::Rect>& dirty) {
        m_window.chrmosrPaint(bgra, width, height, dirty);
    };
    events.onLoadEnd = [this] { chrmosrLoadEnd(); };
    events.onJsDialog = [this](const browser::JsDialog& dialog) { chrmosrJsdialog(dialog); };
    events.onCursorChange = [this](browser::CursorType type) { m_window.chrmosrCursorChange(type); };
    events.onFailure = [this](const std::string&) { chrmosrFailure(); };
    m_engine = MakePageEngine(m_parts.ui, std::move(events));
    m_window.setHost(m_engine.get());
    m_characters = std::make_unique<winui::CharacterHook>(
        [this](const std::string& utf8) { m_engine->sendText(utf8); });

    // The page starts loading with the window; it paints behind the splash meanwhile.
    browser::BrowserSettings browserSettings;
    browserSettings.browserPath = m_parts.settings.browserPath;
    browserSettings.url = m_parts.settings.newsPageUrl;
    browserSettings.width = kPageWidth;
    browserSettings.height = kPageHeight;
    browserSettings.runtimeFolder = m_parts.folder / "launcher";
    m_engine->start(browserSettings);

    // The options dialog: filled from the display's modes and the settings files now.
    m_config = std::make_unique<winui::ConfigDialog>(
        options::LauncherConfig(m_parts.folder, &winui::VirtualDesktop), winui::SystemDisplayModes());
}

WinLauncher::~WinLauncher()
{
    // No worker may outlive what it uses: the engine first of all.
    StopWorkers();
    m_characters.reset();
    m_window.setHost(nullptr);
    m_engine->shutdown();
}

void WinLauncher::FormShow()
{
    m_window.showHidden();
    m_splash.show();
    m_debugLogEnabled = options::LauncherConfig(m_parts.folder, &winui::VirtualDesktop).LoadDebugLogSetting();
    std::error_code ec;
    std::filesystem::remove("kelra2launcher.err", ec);
    m_requestStamp = MakeRequestStamp();
}

void WinLauncher::ShowRealSize()
{
    m_window.showRealSize();
    if (!TermsAccepted())
        m_engine->runScript(std::string(kShowTermsScript));
    if (!m_updateStarted) {
        m_updateStarted = true;
        if (m_updateSequence)
            m_workers.start(m_updateSequence);
    }
}

void WinLauncher::ShowConfig()
{
    if (m_config)
        m_config->ShowModal(m_window.handle());
}

void WinLauncher::Minimize()
{
    m_window.minimize();
}

void WinLauncher::CloseLauncher()
{
    // Like the application being told to terminate: the loop ends after this message.
    m_workers.requestStop();
    ::PostQuitMessage(0);
}

void WinLauncher::OpenWebAddress(const std::string& address)
{
    launcher::OpenWebAddress(address);
}

void WinLauncher::PlayGame()
{
    m_gameStarter.PlayGame(m_debugLogEnabled);
}

void WinLauncher::AcceptTerms()
{
    kelra::AcceptTerms();
}

void WinLauncher::chrmosrLoadEnd()
{
    m_bridge.loadEnded();
}

void WinLauncher::chrmosrJsdialog(const browser::JsDialog& dialog)
{
    m_bridge.handleDialog(dialog.originUrl, dialog.message, dialog.isMainFrame);
}

void WinLauncher::chrmosrFailure()
{
    // Without an engine the page can never announce itself: say so on the splash now rather
    // than leaving it connecting for ever.
    if (!m_handshake.PageReady())
        m_splash.FailLoader();
}

} // namespace kelra::launcher
