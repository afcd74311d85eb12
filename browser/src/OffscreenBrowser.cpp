// The browser object: its life (start, failure, shutdown) and the table that routes the
// browser's events to the parts that handle them. See docs/browser.md.
#include "BrowserLaunch.h"
#include "BrowserSink.h"
#include "CommandQueue.h"
#include "DevToolsConnection.h"
#include "DevToolsSession.h"
#include "HostInput.h"
#include "PageEvents.h"
#include "Screencast.h"

#include <kelra/browser/OffscreenBrowser.h>
#include <kelra/common/ErrorLog.h>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

namespace kelra::browser {

// Three threads meet here: the host's thread calls in, the runner launches the browser and opens
// the page session, and the connection's reader delivers events. m_mutex guards only the state
// below it; the parts above it are fixed at construction. It is held by shared_ptr because the
// runner keeps its own reference while it works.
class OffscreenBrowser::Impl : public std::enable_shared_from_this<OffscreenBrowser::Impl>
{
public:
    Impl(kelra::UiQueue& ui, BrowserHandlers handlers);
    ~Impl() { shutdown(); }

    void start(const BrowserSettings& settings);
    void shutdown();
    // Posted tasks check this flag when they run, so a task already in the window's queue no
    // longer reaches the host's handlers once it is cleared.
    void detachHandlers() { m_sink->alive = false; }

    // Sends a command on the page session in call order, or keeps it until the session exists.
    void command(const std::string& method, Json params)
    {
        m_queue->push(method, std::move(params));
    }
    void resize(int width, int height);
    int browserPid() const;

private:
    using EventHandler = void (Impl::*)(const Json& params, const std::string& sessionId);

    void run(BrowserSettings settings, std::stop_token stop);
    SessionPlan sessionPlan(const BrowserSettings& settings, const std::string& cursorScript,
                            const std::string& browserName) const;
    void onEvent(const std::string& method, const Json& params, const std::string& sessionId);
    void fail(const std::string& cause);
    void closed(const std::string& why);

    // These forwarders give the handlers of different parts one signature, so that one table of
    // member pointers can hold them all. The session id is passed on unchecked; whether it matters
    // is up to the part.
    void screencastFrame(const Json& p, const std::string& s) { m_screencast->frameEvent(p, s); }
    void responseReceived(const Json& p, const std::string& s) { m_page->responseReceived(p, s); }
    void frameNavigated(const Json& p, const std::string& s) { m_page->frameNavigated(p, s); }
    void frameStopped(const Json& p, const std::string& s) { m_page->frameStoppedLoading(p, s); }
    void dialogOpening(const Json& p, const std::string& s) { m_page->dialogOpening(p, s); }
    void bindingCalled(const Json& p, const std::string& s) { m_page->bindingCalled(p, s); }
    void targetCrashed(const Json& p, const std::string& s) { m_page->targetCrashed(p, s); }
    void detached(const Json& p, const std::string& s) { m_page->detachedFromTarget(p, s); }

    static const std::unordered_map<std::string, EventHandler>& eventTable();

    // Declaration order matters: the queue refers to the connection, and the page events and
    // screencast refer to both. Members are built from top to bottom and destroyed in reverse, so
    // each part goes before what it refers to.
    const std::shared_ptr<Sink> m_sink;
    // Events and replies run on its reader thread, which stops in shutdown().
    const std::shared_ptr<DevToolsConnection> m_connection;
    const std::shared_ptr<CommandQueue> m_queue;
    const std::unique_ptr<PageEvents> m_page;
    const std::shared_ptr<Screencast> m_screencast;

    mutable std::mutex m_mutex; // the fields below
    bool m_started = false;
    bool m_stopping = false;
    bool m_failed = false;
    std::string m_browserName;
    std::unique_ptr<BrowserProcess> m_process;
    std::unique_ptr<BrowserProfile> m_profile; // removed after the browser has ended
    std::stop_source m_stop;                   // ends the runner's waits
    std::thread m_runner;
};

// The callbacks hold a plain this: a shared_ptr cannot be had from shared_from_this() in a
// constructor, and storing one in a member would keep the object alive for ever. The connection
// gets its pipe only in run(), when all members exist.
OffscreenBrowser::Impl::Impl(kelra::UiQueue& ui, BrowserHandlers handlers)
    : m_sink(std::make_shared<Sink>(ui, std::move(handlers))),
      m_connection(std::make_shared<DevToolsConnection>(
          [this](const std::string& method, const Json& params, const std::string& session) {
              onEvent(method, params, session);
          },
          [this](const std::string& why) { closed(why); })),
      m_queue(std::make_shared<CommandQueue>(*m_connection)),
      m_page(std::make_unique<PageEvents>(m_sink, m_connection, *m_queue,
                                          [this](const std::string& cause) { fail(cause); })),
      m_screencast(std::make_shared<Screencast>(m_sink, *m_connection, *m_queue))
{}

const std::unordered_map<std::string, OffscreenBrowser::Impl::EventHandler>&
OffscreenBrowser::Impl::eventTable()
{
    // Built once, on first use. A new event needs a forwarder above and a row here.
    static const std::unordered_map<std::string, EventHandler> table{
        {"Page.screencastFrame", &Impl::screencastFrame},
        {"Network.responseReceived", &Impl::responseReceived},
        {"Page.frameNavigated", &Impl::frameNavigated},
        {"Page.frameStoppedLoading", &Impl::frameStopped},
        {"Page.javascriptDialogOpening", &Impl::dialogOpening},
        {"Runtime.bindingCalled", &Impl::bindingCalled},
        {"Inspector.targetCrashed", &Impl::targetCrashed},
        {"Target.detachedFromTarget", &Impl::detached},
    };
    return table;
}

void OffscreenBrowser::Impl::onEvent(const std::string& method, const Json& params,
                                     const std::string& sessionId)
{
    const auto& table = eventTable();
    // Events without a row are dropped silently; the domains enabled in sessionPlan() send many
    // more than are handled here.
    if (auto it = table.find(method); it != table.end())
        (this->*(it->second))(params, sessionId);
}

// Gives 0 until run() has stored the launched process, and again once shutdown() has taken it
// away.
int OffscreenBrowser::Impl::browserPid() const
{
    std::lock_guard lock(m_mutex);
    return m_process ? m_process->browserPid() : 0;
}

// Reached from the runner, from the reader through closed(), and from PageEvents. The first cause
// wins and later ones are ignored, as is everything once shutdown has begun. It only kills and
// signals: joining threads is left to shutdown(), since the caller may be one of them.
void OffscreenBrowser::Impl::fail(const std::string& cause)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failed || m_stopping)
            return;
        // Set before the kill, because the browser's death can bring closed() in on the reader
        // thread; that second report must find the flag and stop.
        m_failed = true;
        if (m_process)
            m_process->killNow();
    }
    m_queue->close();
    m_page->close();
    // Ends the runner's wait in OpenPageSession, which would otherwise last until its deadline.
    m_stop.request_stop();
    std::string line = "Browser: " + cause;
    // Logged from the window's thread, in order with the window's own work: a browser that
    // cannot start fails before the window first shows, and the window then clears the log
    // of the previous run, which must not take this line with it.
    auto sink = m_sink;
    // The task holds the sink and the text by value and not this, so it can still run after the
    // browser object is gone. The line is logged even then; only the handler depends on alive.
    sink->ui.post([sink, line] {
        try {
            WriteErrorLog(line);
        } catch (...) {
            // The log is beside the executable; when it cannot be written the window still hears.
        }
        if (sink->alive && sink->handlers.onFailure)
            sink->handlers.onFailure(line);
    });
}

void OffscreenBrowser::Impl::closed(const std::string& why)
{
    std::string name;
    {
        // The lock covers just the copy: fail() takes the same mutex, which is not recursive.
        std::lock_guard lock(m_mutex);
        name = m_browserName;
    }
    fail("the browser \"" + name + "\" ended unexpectedly (" + why + ")");
}

// Works once per object: a second call, or one after shutdown(), does nothing. It returns at once,
// and launch errors arrive later through onFailure.
void OffscreenBrowser::Impl::start(const BrowserSettings& settings)
{
    std::lock_guard lock(m_mutex);
    if (m_started || m_stopping)
        return;
    m_started = true;
    // The address is also what a crashed page is reloaded from, so it is set before the runner can
    // bring in any event.
    m_page->setPageUrl(settings.url);
    // Any format other than "jpeg" falls back to "png".
    m_screencast->configure(settings.frameFormat == "jpeg" ? "jpeg" : "png", settings.width,
                            settings.height);
    // The thread owns a reference and a copy of the settings, so neither depends on the caller's
    // objects. The stop token is taken here, under the lock.
    auto self = shared_from_this();
    m_runner =
        std::thread([self, settings, stop = m_stop.get_token()] { self->run(settings, stop); });
}

SessionPlan OffscreenBrowser::Impl::sessionPlan(const BrowserSettings& settings,
                                                const std::string& cursorScript,
                                                const std::string& browserName) const
{
    SessionPlan plan;
    plan.url = settings.url;
    plan.browserName = browserName;
    // Whole seconds, rounded down: 1500 ms gives 1 here, while the deadline below keeps the full
    // 1500 ms. The deadline counts from this call, which comes after the launch, so launch time is
    // not part of it.
    plan.timeoutSeconds = settings.startTimeoutMs / 1000;
    plan.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.startTimeoutMs);
    // The view size is read from the screencast's own parameters, so the page is laid out at the
    // size the frames are bounded to. At scale factor 1, a CSS pixel is one frame pixel.
    const Json startScreencast = m_screencast->startParams();
    plan.setup = {
        {"Page.enable", Json::object()},
        {"Runtime.enable", Json::object()},
        {"Network.enable", Json::object()},
        {"Runtime.addBinding", {{"name", kCursorBinding}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", cursorScript}}},
        {"Emulation.setDeviceMetricsOverride",
         {{"width", startScreencast["maxWidth"]},
          {"height", startScreencast["maxHeight"]},
          {"deviceScaleFactor", 1},
          {"mobile", false}}},
        {"Emulation.setFocusEmulationEnabled", {{"enabled", true}}},
        {"Page.startScreencast", startScreencast},
    };
    return plan;
}

// Body of the runner thread: launch, publish the process, open the connection, then set up the
// page session. It ends when the session is ready or has failed; events are then handled on the
// reader thread alone.
void OffscreenBrowser::Impl::run(BrowserSettings settings, std::stop_token stop)
{
    LaunchedBrowser launched;
    try {
        launched = LaunchBrowser(settings);
    } catch (const LaunchError& e) {
        fail(e.what());
        return;
    }
    // Taken while launched still owns the process, which is moved into the member below.
    auto pipe = launched.process->takeProtocolPipe();
    // The name is kept twice, in PageEvents for its messages and in m_browserName for closed().
    // Both are set before the connection opens, as an event or a close may need them from then on.
    m_page->setBrowserName(launched.name);
    {
        std::lock_guard lock(m_mutex);
        m_browserName = launched.name;
        // Stored before m_stopping is looked at: shutdown() joins this thread and then ends
        // whatever process the members hold. Returning first would leave the browser out of its
        // reach.
        m_process = std::move(launched.process);
        m_profile = std::move(launched.profile);
        if (m_stopping)
            return;
    }
    m_connection->open(std::move(pipe));

    SessionSteps steps;
    steps.attached = [this](const std::string& targetId, const std::string& sessionId) {
        m_page->attach(targetId, sessionId);
    };
    // Opening the queue lets out the commands the host gave before the session existed, with this
    // session's id.
    steps.ready = [this](const std::string& sessionId) {
        m_queue->open(sessionId);
        m_screencast->open();
    };
    try {
        OpenPageSession(*m_connection, sessionPlan(settings, launched.cursorScript, launched.name),
                        steps, stop);
    } catch (const SessionFailure& failure) {
        // A quiet failure ends the runner without telling the host.
        if (!failure.quiet)
            fail(failure.cause);
    }
}

void OffscreenBrowser::Impl::resize(int width, int height)
{
    m_screencast->resize(width, height);
}

// Order: mark as stopping, wake and join the runner, take the process and profile, then end the
// browser. The runner goes first because it may still be storing a process. LaunchBrowser gets no
// stop token, so a launch under way is waited for.
void OffscreenBrowser::Impl::shutdown()
{
    std::unique_ptr<BrowserProcess> process;
    std::unique_ptr<BrowserProfile> profile;
    {
        std::lock_guard lock(m_mutex);
        // A repeated call returns here: after an explicit shutdown(), the calls from both
        // destructors find nothing left to do.
        if (m_stopping && !m_runner.joinable())
            return;
        m_stopping = true;
    }
    m_stop.request_stop();
    m_queue->close();
    m_page->close();
    // Joined without holding m_mutex, since run() needs that mutex to store its process and the
    // two would wait for each other.
    if (m_runner.joinable()) {
        // A thread cannot join itself, so on the runner's own thread it is let go instead.
        if (m_runner.get_id() == std::this_thread::get_id())
            m_runner.detach();
        else
            m_runner.join();
    }
    {
        // Moved out under the lock, so browserPid() gives 0 from here on and the slow waits below
        // block nobody.
        std::lock_guard lock(m_mutex);
        process = std::move(m_process);
        profile = std::move(m_profile);
    }
    m_screencast->stop();
    if (process) {
        // Ask the browser to close itself (it then writes its profile cleanly), and end every
        // process of the group when it does not within a few seconds.
        if (m_connection->send("Browser.close"))
            process->waitForExit(5000);
        m_connection->stop();
        process->kill();
    }
    // Also reached when no process was ever stored, for example after a failed launch.
    m_connection->stop();
    profile.reset();
}

OffscreenBrowser::OffscreenBrowser(kelra::UiQueue& ui, BrowserHandlers handlers)
    : m_impl(std::make_shared<Impl>(ui, std::move(handlers)))
{}

// Handlers are cut off before the shutdown, so nothing that happens during it reaches a host that
// is going away.
OffscreenBrowser::~OffscreenBrowser()
{
    m_impl->detachHandlers();
    m_impl->shutdown();
}

void OffscreenBrowser::start(const BrowserSettings& settings)
{
    m_impl->start(settings);
}

void OffscreenBrowser::shutdown()
{
    m_impl->shutdown();
}

void OffscreenBrowser::sendKeyEvent(const KeyEvent& event)
{
    if (event.kind != KeyEventType::KEYEVENT_CHAR) {
        m_impl->command("Input.dispatchKeyEvent", KeyParams(event));
        return;
    }
    // For a character event the key code holds the character itself: 0xE9 becomes the bytes C3 A9
    // and one "char" event. Zero and negative codes type nothing.
    if (event.windows_key_code > 0)
        sendText(Utf8(static_cast<char32_t>(event.windows_key_code)), event.modifiers);
}

void OffscreenBrowser::sendCharEvent(char32_t character, std::uint32_t modifiers)
{
    sendText(Utf8(character), modifiers);
}

// One command for each character, pushed in text order; text without a valid character sends none.
void OffscreenBrowser::sendText(std::string_view utf8, std::uint32_t modifiers)
{
    for (auto& params : TextParams(utf8, modifiers))
        m_impl->command("Input.dispatchKeyEvent", std::move(params));
}

void OffscreenBrowser::sendMouseClickEvent(const MouseEvent& event, MouseButtonType button,
                                           bool mouseUp, int clickCount)
{
    m_impl->command("Input.dispatchMouseEvent",
                    MouseClickParams(event, button, mouseUp, clickCount));
}

void OffscreenBrowser::sendMouseMoveEvent(const MouseEvent& event, bool mouseLeave)
{
    m_impl->command("Input.dispatchMouseEvent", MouseMoveParams(event, mouseLeave));
}

void OffscreenBrowser::sendMouseWheelEvent(const MouseEvent& event, int deltaX, int deltaY)
{
    m_impl->command("Input.dispatchMouseEvent", MouseWheelParams(event, deltaX, deltaY));
}

void OffscreenBrowser::wasResized(int width, int height)
{
    m_impl->resize(width, height);
}

// The session setup switches focus emulation on, so the page counts as focused until the host says
// otherwise.
void OffscreenBrowser::sendFocusEvent(bool setFocus)
{
    m_impl->command("Emulation.setFocusEmulationEnabled", {{"enabled", setFocus}});
}

// Nothing comes back to the caller: neither the script's value nor an exception it throws.
void OffscreenBrowser::runScript(const std::string& code)
{
    m_impl->command("Runtime.evaluate",
                    {{"expression", code}, {"silent", true}, {"returnByValue", false}});
}

int OffscreenBrowser::browserProcessId() const
{
    return m_impl->browserPid();
}

} // namespace kelra::browser
