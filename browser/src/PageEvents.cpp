/*
 * Follows the page through the browser's events and tells the host about finished loads, dialogs,
 * cursor changes and the loss of the page. Events change or read the state under one mutex; what
 * the host must hear is copied out and posted to its handlers after the lock is released. attach()
 * names the session and main frame that later events are compared with. A crashed page is loaded
 * again from the last known address, until crashes come too often and the failure callback is
 * used.
 */
#include "PageEvents.h"

#include <kelra/common/ErrorLog.h>

namespace kelra::browser {

// The answer to one dialog: delivered once, by answer() or by the last copy going away.
struct DialogAnswer::State
{
    std::function<void(bool accept, const std::string& input)> deliver;
    std::atomic<bool> answered{false};
    ~State()
    {
        // The exchange lets exactly one caller through, even if copies are used on different
        // threads. A dialog nobody answered is thus dismissed when its last copy goes, and does
        // not hold up the page for ever.
        if (!answered.exchange(true))
            deliver(false, {});
    }
};

void DialogAnswer::answer(bool accept, const std::string& userInput) const
{
    // Without a state, or after the first answer, this does nothing.
    if (m_state && !m_state->answered.exchange(true))
        m_state->deliver(accept, userInput);
}

bool DialogAnswer::answered() const
{
    return m_state && m_state->answered.load();
}

// The queue is kept as a reference, so it must outlive this object; the connection and sink are
// shared.
PageEvents::PageEvents(std::shared_ptr<Sink> sink, std::shared_ptr<DevToolsConnection> connection,
                       CommandQueue& queue, Fail fail)
    : m_sink(std::move(sink)), m_connection(std::move(connection)), m_queue(queue),
      m_fail(std::move(fail))
{}

void PageEvents::setPageUrl(std::string url)
{
    std::lock_guard lock(m_mutex);
    m_pageUrl = std::move(url);
}

void PageEvents::setBrowserName(std::string name)
{
    std::lock_guard lock(m_mutex);
    m_browserName = std::move(name);
}

void PageEvents::attach(const std::string& targetId, const std::string& sessionId)
{
    std::lock_guard lock(m_mutex);
    // The target's id stands in for the main frame until frameNavigated() brings the frame's own
    // id.
    m_mainFrame = targetId;
    m_session = sessionId;
}

void PageEvents::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

void PageEvents::responseReceived(const Json& params, const std::string&)
{
    if (params.value("type", "") != "Document")
        return;
    std::lock_guard lock(m_mutex);
    // Kept by frame, so an embedded page's status does not replace the main one's; a newer
    // document in the same frame overwrites the older status. A response without a status counts
    // as 0.
    m_frameStatus[params.value("frameId", "")] =
        params.value("response", Json::object()).value("status", 0);
}

void PageEvents::frameNavigated(const Json& params, const std::string& sessionId)
{
    const Json& frame = params.value("frame", Json::object());
    std::lock_guard lock(m_mutex);
    // A frame with a parent is embedded. Only top frames of our own session move the main frame
    // and the address.
    if (frame.contains("parentId") || sessionId != m_session)
        return;
    // The blank page the browser opened with was committed before we listened, so the first
    // main-frame commit seen is our page's.
    m_mainFrame = frame.value("id", m_mainFrame);
    // Opens the gate in frameStoppedLoading(): load ends before this commit belong to the blank
    // page and are not reported.
    m_loadsReported = true;
    const std::string url = frame.value("url", "");
    // Only an address worth loading again is remembered; "http" covers https too. A commit such as
    // about:blank leaves the previous one in place for targetCrashed().
    if (url.rfind("http", 0) == 0 || url.rfind("file:", 0) == 0 || url.rfind("data:", 0) == 0)
        m_pageUrl = url;
}

void PageEvents::frameStoppedLoading(const Json& params, const std::string& sessionId)
{
    const std::string frameId = params.value("frameId", "");
    bool isMain = false;
    int status = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_loadsReported || sessionId != m_session)
            return;
        isMain = frameId == m_mainFrame;
        // A frame with no recorded document response is reported with status 0.
        if (auto it = m_frameStatus.find(frameId); it != m_frameStatus.end())
            status = it->second;
    }
    Post(m_sink, [frameId, isMain, status](const BrowserHandlers& h) {
        if (h.onLoadEnd)
            h.onLoadEnd(frameId, isMain, status);
    });
}

void PageEvents::dialogOpening(const Json& params, const std::string& sessionId)
{
    auto state = std::make_shared<DialogAnswer::State>();
    // The host may keep its answer longer than the connection lives. A weak reference does not
    // prolong that life, and a late answer then goes nowhere.
    std::weak_ptr<DevToolsConnection> weak = m_connection;
    state->deliver = [weak, sessionId](bool accept, const std::string& input) {
        auto connection = weak.lock();
        if (!connection)
            return;
        Json answer{{"accept", accept}};
        if (!input.empty())
            answer["promptText"] = input;
        connection->send("Page.handleJavaScriptDialog", std::move(answer), sessionId);
    };
    const std::string type = params.value("type", "alert");
    if (type == "beforeunload") {
        // Leaving the page is the page's own business; there is nobody to ask.
        DialogAnswer(std::move(state)).answer(true);
        return;
    }
    JsDialog dialog;
    // Any type other than confirm or prompt is shown as an alert.
    dialog.kind = type == "confirm"  ? JsDialogType::JSDIALOGTYPE_CONFIRM
                  : type == "prompt" ? JsDialogType::JSDIALOGTYPE_PROMPT
                                     : JsDialogType::JSDIALOGTYPE_ALERT;
    dialog.message = params.value("message", "");
    dialog.originUrl = params.value("url", "");
    dialog.defaultPromptText = params.value("defaultPrompt", "");
    {
        std::lock_guard lock(m_mutex);
        dialog.isMainFrame = params.value("frameId", "") == m_mainFrame;
    }
    DialogAnswer answer(std::move(state)); // now the only owner
    // The task carries a copy of the answer. If no handler is set, or the handler neither answers
    // nor keeps a copy, the last copy's end dismisses the dialog.
    Post(m_sink, [dialog = std::move(dialog), answer](const BrowserHandlers& h) {
        if (h.onJsDialog)
            h.onJsDialog(dialog, answer);
    });
}

void PageEvents::bindingCalled(const Json& params, const std::string&)
{
    if (params.value("name", "") != kCursorBinding)
        return;
    const CursorType type = CursorTypeFromCss(params.value("payload", ""));
    {
        std::lock_guard lock(m_mutex);
        // The first cursor is reported whatever it is, since m_lastCursor means nothing before
        // that. Afterwards only a change of type is posted, even when differing CSS values map to
        // the same type.
        if (m_cursorKnown && type == m_lastCursor)
            return;
        m_cursorKnown = true;
        m_lastCursor = type;
    }
    Post(m_sink, [type](const BrowserHandlers& h) {
        if (h.onCursorChange)
            h.onCursorChange(type);
    });
}

void PageEvents::targetCrashed(const Json&, const std::string& sessionId)
{
    // The page's renderer died (the browser itself lives on). Load the page again, as a
    // player would; a page that keeps crashing is a failure.
    const auto now = std::chrono::steady_clock::now();
    std::string url, session, name;
    {
        std::lock_guard lock(m_mutex);
        // After close() a crash is ignored, so a page is not loaded again during a shutdown or
        // after a failure.
        if (sessionId != m_session || m_closed)
            return;
        std::erase_if(m_crashes, [&](auto t) { return now - t > std::chrono::seconds(60); });
        m_crashes.push_back(now);
        // Three crashes within 60 seconds are forgiven. Crashes at 0, 10 and 20 s each reload; a
        // fourth at 30 s makes four entries and fails, while at 70 s the first has expired and the
        // page is loaded again. Past the limit url stays empty, which selects the failure below.
        if (m_crashes.size() <= 3) {
            url = m_pageUrl;
            m_loadsReported = false;
        }
        session = m_session;
        name = m_browserName;
    }
    if (url.empty()) {
        // Called with the mutex released: the callback leads to close(), which locks it again.
        m_fail("the page of \"" + name + "\" crashed again and again");
        return;
    }
    m_queue.forgetInFlight();
    try {
        WriteErrorLog("Browser: the page crashed; loading it again");
    } catch (...) {
        // Only a diagnosis: the page is loaded again all the same.
    }
    // Sent straight on the connection and not through m_queue, with the session copied under the
    // lock.
    m_connection->send("Page.navigate", {{"url", url}}, session);
}

void PageEvents::detachedFromTarget(const Json& params, const std::string& sessionId)
{
    // The event names the session that ended in its parameters; the session it arrived on is only
    // the fallback.
    const std::string detached = params.value("sessionId", sessionId);
    std::string name;
    {
        std::lock_guard lock(m_mutex);
        // Before attach() the session is empty and would match an event without an id. Other
        // sessions that end are not our page.
        if (m_session.empty() || detached != m_session)
            return;
        name = m_browserName;
    }
    m_fail("the page of \"" + name + "\" was closed");
}

} // namespace kelra::browser
