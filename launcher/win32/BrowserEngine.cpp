// The page's engine: the browser adapter (a Chromium-family browser over the DevTools pipe).
#include "Startup.h"
#include "WinLauncher.h"

#include <kelra/browser/BrowserRuntime.h>

namespace kelra::launcher {

namespace {

// Passes each PageEngine call straight to the browser with its arguments unchanged. The adapting
// is all in the other direction, where Handlers fits the launcher's events to the callbacks the
// browser expects.
class BrowserEngine final : public PageEngine
{
public:
    BrowserEngine(UiQueue& ui, PageEngineEvents events) : m_browser(ui, Handlers(std::move(events))) {}

    void start(const browser::BrowserSettings& settings) override { m_browser.start(settings); }
    void shutdown() override { m_browser.shutdown(); }
    void runScript(const std::string& code) override { m_browser.runScript(code); }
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
    // Static because it runs while m_browser is still being constructed, so it has no members to
    // lean on. It takes the events by value and moves them into the handlers, which therefore own
    // what they call.
    static browser::BrowserHandlers Handlers(PageEngineEvents events)
    {
        browser::BrowserHandlers handlers;
        handlers.onPaint = std::move(events.onPaint);
        // Taken out into a local so that the lambda can hold its own copy; the events parameter is
        // gone by the time a page has loaded.
        auto loadEnd = std::move(events.onLoadEnd);
        // The browser's three arguments are dropped, so the launcher hears of each load end in the
        // same way whatever they hold. The test is needed because calling an empty std::function
        // throws.
        handlers.onLoadEnd = [loadEnd](const std::string&, bool, int) {
            if (loadEnd)
                loadEnd();
        };
        auto dialog = std::move(events.onJsDialog);
        // The page's call returns only once the command has run (for the options dialog:
        // once it is closed), then as though it was dismissed; also when the command fails.
        handlers.onJsDialog = [dialog](const browser::JsDialog& js, browser::DialogAnswer answer) {
            try {
                // With no dialog handler set, the page still gets its answer below and does not
                // stay waiting.
                if (dialog)
                    dialog(js);
            } catch (...) {
                // Rethrowing skips the answer after the block, so it has to be given here first.
                // Either path answers once, and the exception still reaches whoever called the
                // handler.
                answer.answer(false);
                throw;
            }
            answer.answer(false);
        };
        handlers.onCursorChange = std::move(events.onCursorChange);
        handlers.onFailure = std::move(events.onFailure);
        return handlers;
    }

    browser::OffscreenBrowser m_browser;
};

} // namespace

// StartRun calls this once the elevation check has passed and before the settings are loaded. A
// std::exception thrown here ends the run with the error box and status 1.
void DeployPageEngineRuntime()
{
    DeployBrowserRuntime();
}

std::unique_ptr<PageEngine> MakePageEngine(UiQueue& ui, PageEngineEvents events)
{
    return std::make_unique<BrowserEngine>(ui, std::move(events));
}

} // namespace kelra::launcher
