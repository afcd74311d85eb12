#pragma once
// The page's engine as the launcher's windows use it: the view's host operations, scripts in
// the page, and the engine's notifications, all on the user-interface thread. The browser
// adapter stands behind it in the program; a window test can stand in for it.

#include "kelra/launcher/front/PageHost.h"

#include <cstdint>
#include <functional>
#include <kelra/browser/OffscreenBrowser.h>
#include <kelra/core/Page.h>
#include <memory>
#include <string>
#include <vector>

namespace kelra::launcher {

struct PageEngineEvents
{
    std::function<void(const std::uint8_t* bgra, int width, int height,
                       const std::vector<browser::Rect>& dirtyRects)>
        onPaint;
    std::function<void()> onLoadEnd;
    // The dialog is dismissed once this returns (also when it throws): the page's call waits
    // for the command to be carried out.
    std::function<void(const browser::JsDialog& dialog)> onJsDialog;
    std::function<void(browser::CursorType type)> onCursorChange;
    // The engine could not start or died: no page will ever announce itself.
    std::function<void(const std::string& cause)> onFailure;
};

class PageEngine : public PageHost, public Page
{
public:
    // Starts the engine on the page; returns at once, failures go to onFailure.
    virtual void start(const browser::BrowserSettings& settings) = 0;
    // Ends the engine and every process of it. Idempotent.
    virtual void shutdown() = 0;
};

} // namespace kelra::launcher
