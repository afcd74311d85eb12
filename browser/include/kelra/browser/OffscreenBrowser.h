#pragma once
// The news page's engine: a Chromium-family browser started headless and driven over the
// DevTools protocol on a pipe. The window owns one OffscreenBrowser, tells it where to send
// its notifications (always through the UiQueue, so every handler runs on the user-interface
// thread, in the order the browser produced them) and forwards the player's input to it.
//
// Host operations (send*, wasResized, sendFocusEvent, runScript) may be called from any
// thread; they are carried out in the order of the calls and never wait for the browser.
// Calls made before the browser is up are kept and carried out once it is.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <kelra/core/Page.h>
#include <kelra/core/UiQueue.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelra::browser {

// The engine's cursor types, in the engine's order. The window maps them onto its own cursors.
enum class CursorType : int {
    CT_POINTER = 0,
    CT_CROSS,
    CT_HAND,
    CT_IBEAM,
    CT_WAIT,
    CT_HELP,
    CT_EASTRESIZE,
    CT_NORTHRESIZE,
    CT_NORTHEASTRESIZE,
    CT_NORTHWESTRESIZE,
    CT_SOUTHRESIZE,
    CT_SOUTHEASTRESIZE,
    CT_SOUTHWESTRESIZE,
    CT_WESTRESIZE,
    CT_NORTHSOUTHRESIZE,
    CT_EASTWESTRESIZE,
    CT_NORTHEASTSOUTHWESTRESIZE,
    CT_NORTHWESTSOUTHEASTRESIZE,
    CT_COLUMNRESIZE,
    CT_ROWRESIZE,
    CT_MIDDLEPANNING,
    CT_EASTPANNING,
    CT_NORTHPANNING,
    CT_NORTHEASTPANNING,
    CT_NORTHWESTPANNING,
    CT_SOUTHPANNING,
    CT_SOUTHEASTPANNING,
    CT_SOUTHWESTPANNING,
    CT_WESTPANNING,
    CT_MOVE,
    CT_VERTICALTEXT,
    CT_CELL,
    CT_CONTEXTMENU,
    CT_ALIAS,
    CT_PROGRESS,
    CT_NODROP,
    CT_COPY,
    CT_NONE,
    CT_NOTALLOWED,
    CT_ZOOMIN,
    CT_ZOOMOUT,
    CT_GRAB,
    CT_GRABBING,
    CT_CUSTOM,
};

// The CSS cursor name (as getComputedStyle reports it) onto the engine's cursor type.
// "auto" and unknown names are CT_POINTER here; the injected script resolves "auto" itself.
CursorType CursorTypeFromCss(const std::string& cssCursor);

// Event flags of mouse and key events (the engine's values; combine with |).
enum EventFlags : std::uint32_t {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1,
    EVENTFLAG_SHIFT_DOWN = 2,
    EVENTFLAG_CONTROL_DOWN = 4,
    EVENTFLAG_ALT_DOWN = 8,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 16,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 32,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 64,
};

enum class MouseButtonType : int { MBT_LEFT = 0, MBT_MIDDLE = 1, MBT_RIGHT = 2 };

enum class JsDialogType : int {
    JSDIALOGTYPE_ALERT = 0,
    JSDIALOGTYPE_CONFIRM = 1,
    JSDIALOGTYPE_PROMPT = 2
};

enum class KeyEventType : int {
    KEYEVENT_RAWKEYDOWN = 0,
    KEYEVENT_KEYDOWN,
    KEYEVENT_KEYUP,
    KEYEVENT_CHAR
};

// A position in the view (pixels from its top-left corner) and the event flags.
struct MouseEvent
{
    int x = 0;
    int y = 0;
    std::uint32_t modifiers = EVENTFLAG_NONE;
};

// A key event. KEYEVENT_CHAR types windows_key_code, one whole code point (a lone UTF-16
// surrogate types nothing: text from the system goes through sendText instead).
struct KeyEvent
{
    KeyEventType kind = KeyEventType::KEYEVENT_CHAR;
    std::uint32_t modifiers = EVENTFLAG_NONE;
    int windows_key_code = 0;
    int native_key_code = 0;
    bool is_system_key = false;
    char16_t character = 0;
    char16_t unmodified_character = 0;
    bool focus_on_editable_field = false;
};

struct Rect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A JavaScript dialog the page opened. originUrl is the address of the frame that opened it;
// isMainFrame tells whether that frame is the page itself rather than one of its frames.
struct JsDialog
{
    JsDialogType kind = JsDialogType::JSDIALOGTYPE_ALERT;
    std::string message;
    std::string originUrl;
    std::string defaultPromptText;
    bool isMainFrame = false;
};

// The answer to one dialog. The page's alert/confirm/prompt call stays blocked until
// answer() is called (from any thread); later calls do nothing. When the last copy is
// dropped without an answer, the dialog is dismissed (as a cancel), so a page is never left
// blocked for good.
class DialogAnswer
{
public:
    DialogAnswer() = default;
    void answer(bool accept, const std::string& userInput = {}) const;
    bool answered() const;

    struct State;
    explicit DialogAnswer(std::shared_ptr<State> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<State> m_state;
};

// What the window hears from the browser. Every handler runs on the UiQueue's thread; an
// unset handler is skipped (an unset onJsDialog dismisses every dialog).
struct BrowserHandlers
{
    // The whole view as BGRA bytes (rows from the top, width * 4 bytes a row, alpha 255) and
    // the rectangles that changed since the previous paint. The first paint, and the first
    // after a size change, name the whole view. The buffer is valid during the call only.
    std::function<void(const std::uint8_t* bgra, int width, int height,
                       const std::vector<Rect>& dirtyRects)>
        onPaint;
    // A frame finished loading (the main frame and every sub-frame, after every navigation).
    // httpStatus is 0 when the document did not come over HTTP.
    std::function<void(const std::string& frameId, bool isMainFrame, int httpStatus)> onLoadEnd;
    std::function<void(const JsDialog& dialog, DialogAnswer answer)> onJsDialog;
    std::function<void(CursorType type)> onCursorChange;
    // The browser could not be found or started, or it died. The text names the cause; the
    // same text is written to the error log from the UiQueue's thread just before (so in
    // order with what that thread does to the log). No notification follows a failure.
    std::function<void(const std::string& cause)> onFailure;
};

struct BrowserSettings
{
    // The browser's executable; empty = the first of chromium, chromium-browser,
    // google-chrome, google-chrome-stable, microsoft-edge found on PATH.
    std::filesystem::path browserPath;
    std::string url = "about:blank";
    int width = 1176;
    int height = 671;
    // The deployed runtime folder ("launcher" beside the executable when empty): the profile
    // template and the injected script are read from there.
    std::filesystem::path runtimeFolder;
    // Where this run's profile lives. Empty = a new temporary folder, removed at shutdown.
    // A given folder is used as it is and kept.
    std::filesystem::path profileFolder;
    // How the browser sends its frames: lossless "png", or "jpeg" (quality 100: cheaper to
    // make and decode, very slightly lossy). See docs/benchmarks.md.
    std::string frameFormat = "png";
    // How long the browser has to start and answer the first commands.
    int startTimeoutMs = 30000;
};

// Finds a browser on PATH (see BrowserSettings::browserPath); empty when there is none.
std::filesystem::path FindBrowser();

class OffscreenBrowser : public kelra::Page
{
public:
    // Notifications are posted to ui, which must outlive this object.
    OffscreenBrowser(kelra::UiQueue& ui, BrowserHandlers handlers);
    // Closes the browser and waits (a few seconds at most) until none of its processes is
    // left. Destroy on the UiQueue's thread: no handler runs after the destructor returned.
    ~OffscreenBrowser() override;
    OffscreenBrowser(const OffscreenBrowser&) = delete;
    OffscreenBrowser& operator=(const OffscreenBrowser&) = delete;

    // Starts the browser and loads settings.url. Returns at once; a failure to start is
    // reported through onFailure (and the error log), never thrown. Call once.
    void start(const BrowserSettings& settings);
    // Closes the browser now (the destructor does the same). Idempotent.
    void shutdown();

    // Host operations.
    void sendKeyEvent(const KeyEvent& event);
    void sendCharEvent(char32_t character, std::uint32_t modifiers = EVENTFLAG_NONE);
    // Typed text as UTF-8: one char event for each character, its bytes passed on as they are.
    void sendText(std::string_view utf8, std::uint32_t modifiers = EVENTFLAG_NONE);
    void sendMouseClickEvent(const MouseEvent& event, MouseButtonType button, bool mouseUp,
                             int clickCount);
    // mouseLeave: the pointer left the view (the page sees it go out of every element).
    void sendMouseMoveEvent(const MouseEvent& event, bool mouseLeave);
    // Deltas as the engine counts them: positive deltaY = away from the player (scrolls up),
    // positive deltaX = scrolls left; 120 per notch of a standard wheel.
    void sendMouseWheelEvent(const MouseEvent& event, int deltaX, int deltaY);
    void wasResized(int width, int height);
    void sendFocusEvent(bool setFocus);
    // One line of script in the main frame; nothing comes back.
    void runScript(const std::string& code) override;

    // The browser's main process id while it runs (0 before start and after shutdown).
    int browserProcessId() const;

    class Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace kelra::browser
