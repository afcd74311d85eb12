#pragma once
// The engine's host operations the page view uses: input, size and focus. The browser adapter
// carries them out in the program; tests record them.

#include <kelra/browser/OffscreenBrowser.h>
#include <string_view>

namespace kelra::launcher {

class PageHost
{
public:
    virtual ~PageHost() = default;
    virtual void sendKeyEvent(const browser::KeyEvent& event) = 0;
    // Characters typed, as UTF-8 text.
    virtual void sendText(std::string_view utf8) = 0;
    virtual void sendMouseClickEvent(const browser::MouseEvent& event,
                                     browser::MouseButtonType button, bool mouseUp,
                                     int clickCount) = 0;
    virtual void sendMouseMoveEvent(const browser::MouseEvent& event, bool mouseLeave) = 0;
    virtual void sendMouseWheelEvent(const browser::MouseEvent& event, int deltaX, int deltaY) = 0;
    virtual void wasResized(int width, int height) = 0;
    virtual void sendFocusEvent(bool setFocus) = 0;
};

} // namespace kelra::launcher
