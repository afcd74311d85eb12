// A build without the browser adapter: no page can come, which the splash says at once.
#include "Startup.h"
#include "WinLauncher.h"

#include <kelra/common/ErrorLog.h>

namespace kelra::launcher {

namespace {

// Accepts the same calls as a working engine, so the window needs no special case for it. Only
// start has an effect: it reports the failure.
class NoBrowserEngine final : public PageEngine
{
public:
    NoBrowserEngine(UiQueue& ui, PageEngineEvents events) : m_ui(ui), m_events(std::move(events)) {}

    void start(const browser::BrowserSettings&) override
    {
        // The report goes through the UI queue instead of being made inside start. The lambda
        // keeps this, so the engine must still exist when the queue runs it.
        m_ui.post([this] {
            const std::string cause = "This build has no page engine";
            // A log that cannot be written must not keep the failure from reaching onFailure, so
            // the exception ends here.
            try {
                WriteErrorLog(cause);
            } catch (...) {
            }
            if (m_events.onFailure)
                m_events.onFailure(cause);
        });
    }
    void shutdown() override {}
    void runScript(const std::string&) override {}
    void sendKeyEvent(const browser::KeyEvent&) override {}
    void sendText(std::string_view) override {}
    void sendMouseClickEvent(const browser::MouseEvent&, browser::MouseButtonType, bool, int) override {}
    void sendMouseMoveEvent(const browser::MouseEvent&, bool) override {}
    void sendMouseWheelEvent(const browser::MouseEvent&, int, int) override {}
    void wasResized(int, int) override {}
    void sendFocusEvent(bool) override {}

private:
    UiQueue& m_ui;
    PageEngineEvents m_events;
};

} // namespace

// Nothing to put beside the executable, so StartRun goes straight on to the settings.
void DeployPageEngineRuntime() {}

std::unique_ptr<PageEngine> MakePageEngine(UiQueue& ui, PageEngineEvents events)
{
    return std::make_unique<NoBrowserEngine>(ui, std::move(events));
}

} // namespace kelra::launcher
