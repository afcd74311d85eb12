#pragma once
// What the page's events mean to the window: loads that ended (with the document's HTTP
// status), script dialogs (the page's commands to the launcher arrive as their text), cursor
// changes from the injected script, a renderer crash (the page is loaded again, up to three
// times a minute) and the page closing. Each event name maps to one handler (the table in
// OffscreenBrowser.cpp); all run on the connection's reader thread.

#include "BrowserSink.h"
#include "CommandQueue.h"
#include "DevToolsConnection.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelra::browser {

inline constexpr const char* kCursorBinding = "__kelraCursor";

class PageEvents
{
public:
    using Json = nlohmann::json;
    using Fail = std::function<void(const std::string& cause)>;

    PageEvents(std::shared_ptr<Sink> sink, std::shared_ptr<DevToolsConnection> connection,
               CommandQueue& queue, Fail fail);

    // The address the page starts on (loaded again after a crash until it navigates).
    void setPageUrl(std::string url);
    // The browser's name for failure texts (known once it was found).
    void setBrowserName(std::string name);
    // The page's target and its session, from now on the only ones listened to.
    void attach(const std::string& targetId, const std::string& sessionId);
    // The browser failed or is closing: a crash no longer loads the page again.
    void close();

    void responseReceived(const Json& params, const std::string& sessionId);
    void frameNavigated(const Json& params, const std::string& sessionId);
    void frameStoppedLoading(const Json& params, const std::string& sessionId);
    void dialogOpening(const Json& params, const std::string& sessionId);
    void bindingCalled(const Json& params, const std::string& sessionId);
    void targetCrashed(const Json& params, const std::string& sessionId);
    void detachedFromTarget(const Json& params, const std::string& sessionId);

private:
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<DevToolsConnection> m_connection;
    CommandQueue& m_queue;
    Fail m_fail;

    std::mutex m_mutex;
    bool m_closed = false;
    std::string m_browserName;
    std::string m_session;
    std::string m_mainFrame;
    std::string m_pageUrl;        // the main frame's address, loaded again after a crash
    bool m_loadsReported = false; // its document was committed: load ends from now on count
    std::map<std::string, int> m_frameStatus;
    std::vector<std::chrono::steady_clock::time_point> m_crashes;
    CursorType m_lastCursor = CursorType::CT_POINTER;
    bool m_cursorKnown = false;
};

} // namespace kelra::browser
