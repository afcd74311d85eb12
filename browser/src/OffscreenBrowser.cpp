#include "BrowserProcess.h"
#include "BrowserProfile.h"
#include "DevToolsConnection.h"
#include "FrameImage.h"
#include "FramePipeline.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <kelra/browser/BrowserRuntime.h>
#include <kelra/browser/OffscreenBrowser.h>
#include <kelra/common/ErrorLog.h>
#include <kelra/common/ExePath.h>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kelra::embedded {
std::span<const unsigned char> browser_cursor_js();
}

namespace kelra::browser {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr const char* kCursorBinding = "__kelraCursor";

std::string utf8(char32_t cp)
{
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

// The protocol's modifier bits: Alt 1, Ctrl 2, Meta 4, Shift 8.
int protocolModifiers(std::uint32_t flags)
{
    int m = 0;
    if (flags & EVENTFLAG_ALT_DOWN)
        m |= 1;
    if (flags & EVENTFLAG_CONTROL_DOWN)
        m |= 2;
    if (flags & EVENTFLAG_SHIFT_DOWN)
        m |= 8;
    return m;
}

// The protocol's "buttons" bits: left 1, right 2, middle 4.
int protocolButtons(std::uint32_t flags)
{
    int b = 0;
    if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON)
        b |= 1;
    if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON)
        b |= 2;
    if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON)
        b |= 4;
    return b;
}

const char* buttonName(MouseButtonType button)
{
    switch (button) {
    case MouseButtonType::MBT_MIDDLE:
        return "middle";
    case MouseButtonType::MBT_RIGHT:
        return "right";
    case MouseButtonType::MBT_LEFT:
        break;
    }
    return "left";
}

int buttonBit(MouseButtonType button)
{
    switch (button) {
    case MouseButtonType::MBT_MIDDLE:
        return 4;
    case MouseButtonType::MBT_RIGHT:
        return 2;
    case MouseButtonType::MBT_LEFT:
        break;
    }
    return 1;
}

bool executable(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void copyMissing(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    if (!fs::is_directory(from, ec))
        return;
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::path rel = fs::relative(it->path(), from, ec);
        fs::path target = to / rel;
        if (it->is_directory(ec))
            fs::create_directories(target, ec);
        else if (!fs::exists(target, ec))
            fs::copy_file(it->path(), target, ec);
    }
}

} // namespace

fs::path FindBrowser()
{
    const char* pathEnv = std::getenv("PATH");
    std::string path = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    static const char* kNames[] = {"chromium",       "chromium-browser",
                                   "google-chrome",  "google-chrome-stable",
                                   "microsoft-edge", "microsoft-edge-stable"};
    for (const char* name : kNames) {
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find(':', start);
            if (end == std::string::npos)
                end = path.size();
            std::string dir = path.substr(start, end - start);
            if (!dir.empty() && executable(fs::path(dir) / name))
                return fs::path(dir) / name;
            start = end + 1;
        }
    }
    return {};
}

// Where notifications go. Posted work holds it, so it outlives the browser object; alive
// turns false (on the UI thread) when the browser is destroyed.
struct Sink
{
    kelra::UiQueue& ui;
    BrowserHandlers handlers;
    std::atomic<bool> alive{true};
};

struct DialogAnswer::State
{
    std::weak_ptr<OffscreenBrowser::Impl> browser;
    std::string sessionId;
    std::atomic<bool> answered{false};
    ~State();
    void send(bool accept, const std::string& input);
};

class OffscreenBrowser::Impl : public std::enable_shared_from_this<OffscreenBrowser::Impl>
{
public:
    Impl(kelra::UiQueue& ui, BrowserHandlers handlers)
        : m_sink(std::make_shared<Sink>(ui, std::move(handlers))),
          // The pipeline's thread ends in shutdown(), before this object goes away.
          m_frames(std::make_unique<FramePipeline>(FramePipeline::Hooks{
              [this](std::shared_ptr<const BgraImage> frame, std::vector<Rect> dirty) {
                  paint(std::move(frame), std::move(dirty));
              },
              [this] { requestCapture(); }}))
    {}
    ~Impl() { shutdown(); }

    void start(const BrowserSettings& settings);
    void shutdown();
    void detachHandlers() { m_sink->alive = false; }

    // Sends a command on the page session now, or keeps it until the session exists.
    void command(const std::string& method, Json params);
    void sendChar(char32_t cp, std::uint32_t modifiers);
    void sendKey(const KeyEvent& event);
    void resize(int width, int height);
    int browserPid() const
    {
        std::lock_guard lock(m_mutex);
        return m_process ? m_process->browserPid() : 0;
    }
    void answerDialog(const std::string& sessionId, bool accept, const std::string& input);

private:
    void run(BrowserSettings settings);
    bool launch(const BrowserSettings& settings);
    void onEvent(const std::string& method, const Json& params, const std::string& sessionId);
    void onClosed(const std::string& why);
    using ErrorHandler = std::function<void(const std::string& what, const Json& error)>;
    void attached(const std::string& sessionId, const std::string& url, ErrorHandler onError);
    void fail(const std::string& cause);
    void post(std::function<void(const BrowserHandlers&)> work);
    void onFrame(const Json& params);
    void paint(std::shared_ptr<const BgraImage> frame, std::vector<Rect> dirty);
    void requestCapture();

    std::shared_ptr<Sink> m_sink;
    // Captures to paints; its thread runs from the browser's start to shutdown().
    std::unique_ptr<FramePipeline> m_frames;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_started = false;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_ready = false; // the page session exists and was set up
    // Host operations not sent yet. The browser runs commands of one domain in order, but
    // not across domains (an input event may overtake a script sent before it), so a command
    // of another domain waits until every command in flight has been answered.
    struct HostOp
    {
        std::string method;
        Json params;
        std::string domain;
    };
    std::deque<HostOp> m_ops;
    int m_opsInFlight = 0;
    int m_opsGeneration = 0;
    std::string m_inFlightDomain;
    void pumpLocked();
    std::string m_frameFormat = "png";
    Json screencastParams() const // m_mutex held
    {
        Json p{{"format", m_frameFormat},
               {"maxWidth", m_width},
               {"maxHeight", m_height},
               {"everyNthFrame", 1}};
        if (m_frameFormat == "jpeg")
            p["quality"] = 100;
        return p;
    }
    std::unique_ptr<BrowserProcess> m_process;
    std::unique_ptr<DevToolsConnection> m_connection;
    std::string m_session;
    std::string m_mainFrame;
    std::string m_browserName;
    std::string m_pageUrl; // the main frame's address, loaded again after a crash
    std::vector<std::chrono::steady_clock::time_point> m_crashes;
    bool m_navigated = false;     // the browser took our first navigation
    bool m_loadsReported = false; // its document was committed: load ends from now on count
    std::map<std::string, int> m_frameStatus;
    int m_width = 0;
    int m_height = 0;
    std::string m_cursorScript;
    std::unique_ptr<BrowserProfile> m_profile; // removed after the browser has ended
    char16_t m_highSurrogate = 0;
    CursorType m_lastCursor = CursorType::CT_POINTER;
    bool m_cursorKnown = false;
    std::thread m_runner;

};

DialogAnswer::State::~State()
{
    if (!answered.exchange(true))
        send(false, {});
}

void DialogAnswer::State::send(bool accept, const std::string& input)
{
    if (auto impl = browser.lock())
        impl->answerDialog(sessionId, accept, input);
}

void DialogAnswer::answer(bool accept, const std::string& userInput) const
{
    if (m_state && !m_state->answered.exchange(true))
        m_state->send(accept, userInput);
}

bool DialogAnswer::answered() const
{
    return m_state && m_state->answered.load();
}

void OffscreenBrowser::Impl::post(std::function<void(const BrowserHandlers&)> work)
{
    auto sink = m_sink;
    sink->ui.post([sink, work = std::move(work)] {
        if (sink->alive)
            work(sink->handlers);
    });
}

void OffscreenBrowser::Impl::fail(const std::string& cause)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failed || m_stopping)
            return;
        m_failed = true;
        m_ready = false;
        m_ops.clear();
        if (m_process && m_process->groupId() > 0)
            ::kill(-m_process->groupId(), SIGKILL);
        m_cv.notify_all();
    }
    std::string line = "Browser: " + cause;
    // Logged from the window's thread, in order with the window's own work: a browser that
    // cannot start fails before the window first shows, and the window then clears the log
    // of the previous run, which must not take this line with it.
    auto sink = m_sink;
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

void OffscreenBrowser::Impl::start(const BrowserSettings& settings)
{
    std::lock_guard lock(m_mutex);
    if (m_started || m_stopping)
        return;
    m_started = true;
    m_pageUrl = settings.url;
    m_frameFormat = settings.frameFormat == "jpeg" ? "jpeg" : "png";
    m_width = settings.width;
    m_height = settings.height;
    auto self = shared_from_this();
    m_runner = std::thread([self, settings] { self->run(settings); });
}

bool OffscreenBrowser::Impl::launch(const BrowserSettings& settings)
{
    fs::path program = settings.browserPath.empty() ? FindBrowser() : settings.browserPath;
    if (program.empty()) {
        fail("no Chromium-family browser found on PATH (chromium, chromium-browser, google-chrome, "
             "microsoft-edge); set BrowserPath");
        return false;
    }
    if (!executable(program)) {
        fail("the browser \"" + program.string() + "\" does not exist or cannot be run");
        return false;
    }
    m_browserName = program.string();

    fs::path runtime = settings.runtimeFolder.empty() ? ExecutableFolder() / kRuntimeFolder
                                                      : settings.runtimeFolder;
    m_cursorScript = readFile(runtime / fs::path(kCursorScriptFile).filename());
    if (m_cursorScript.empty()) {
        auto embedded = embedded::browser_cursor_js();
        m_cursorScript.assign(reinterpret_cast<const char*>(embedded.data()), embedded.size());
    }

    // A web engine never runs as the administrator; its profile belongs to its user.
    const BrowserUser user = ChooseBrowserUser();
    std::unique_ptr<BrowserProfile> profileFolder;
    std::error_code ec;
    try {
        profileFolder = settings.profileFolder.empty()
                            ? BrowserProfile::makeTemporary(fs::temp_directory_path(ec), user)
                            : BrowserProfile::useFolder(settings.profileFolder, user);
    } catch (const std::exception& e) {
        fail(e.what());
        return false;
    }
    const fs::path profile = profileFolder->path();
    copyMissing(runtime / fs::path(kProfileTemplateFolder).filename(), profile);
    profileFolder->handOver();
    {
        std::lock_guard lock(m_mutex);
        m_profile = std::move(profileFolder);
    }

    std::vector<std::string> args{
        program.filename().string(),
        "--headless=new",
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile.string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-breakpad",
        "--password-store=basic",
        "--mute-audio",
        "--disable-gpu",
        "--window-size=" + std::to_string(settings.width) + "," + std::to_string(settings.height),
    };
    args.push_back("about:blank");

    auto process = std::make_unique<BrowserProcess>();
    try {
        process->start(program, args, user, BrowserEnvironment(user, profile));
    } catch (const std::exception& e) {
        fail("cannot start \"" + m_browserName + "\": " + e.what());
        return false;
    }
    std::weak_ptr<Impl> weak = shared_from_this();
    auto connection = std::make_unique<DevToolsConnection>(
        process->writeFd(), process->readFd(),
        [weak](const std::string& method, const Json& params, const std::string& session) {
            if (auto self = weak.lock())
                self->onEvent(method, params, session);
        },
        [weak](const std::string& why) {
            if (auto self = weak.lock())
                self->onClosed(why);
        });
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return false;
    m_process = std::move(process);
    m_connection = std::move(connection);
    return true;
}

void OffscreenBrowser::Impl::run(BrowserSettings settings)
{
    if (!launch(settings))
        return;
    m_frames->start();

    std::weak_ptr<Impl> weak = shared_from_this();
    std::string url = settings.url;
    auto onError = [weak](const std::string& what, const Json& error) {
        auto self = weak.lock();
        if (!self)
            return;
        std::string message = error.value("message", std::string("?"));
        if (message == "closed")
            return; // the browser went away: onClosed tells why
        self->fail("the browser \"" + self->m_browserName + "\" refused " + what + ": " + message);
    };
    m_connection->send(
        "Target.getTargets", Json::object(), {},
        [weak, url, onError](const Json& result, const Json& error) {
            auto self = weak.lock();
            if (!self)
                return;
            if (!error.is_null())
                return onError("Target.getTargets", error);
            std::string target;
            for (const auto& info : result.value("targetInfos", Json::array()))
                if (info.value("type", "") == "page") {
                    target = info.value("targetId", "");
                    break;
                }
            auto attach = [weak, url, onError](const std::string& targetId) {
                auto me = weak.lock();
                if (!me)
                    return;
                {
                    std::lock_guard lock(me->m_mutex);
                    me->m_mainFrame = targetId;
                }
                me->m_connection->send("Target.attachToTarget",
                                       {{"targetId", targetId}, {"flatten", true}}, {},
                                       [weak, url, onError](const Json& res, const Json& err) {
                                           auto s = weak.lock();
                                           if (!s)
                                               return;
                                           if (!err.is_null())
                                               return onError("Target.attachToTarget", err);
                                           s->attached(res.value("sessionId", ""), url, onError);
                                       });
            };
            if (!target.empty())
                return attach(target);
            self->m_connection->send("Target.createTarget", {{"url", "about:blank"}}, {},
                                     [attach, onError](const Json& res, const Json& err) {
                                         if (!err.is_null())
                                             return onError("Target.createTarget", err);
                                         attach(res.value("targetId", ""));
                                     });
        });

    std::unique_lock lock(m_mutex);
    bool answered = m_cv.wait_for(lock, std::chrono::milliseconds(settings.startTimeoutMs),
                                  [&] { return m_stopping || m_failed || m_navigated; });
    if (!answered) {
        lock.unlock();
        fail("the browser \"" + m_browserName + "\" did not answer within " +
             std::to_string(settings.startTimeoutMs / 1000) + " s");
    }
}

void OffscreenBrowser::Impl::attached(const std::string& sessionId, const std::string& url,
                                      ErrorHandler onError)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_failed)
        return;
    m_session = sessionId;
    std::vector<std::pair<std::string, Json>> setup{
        {"Page.enable", Json::object()},
        {"Runtime.enable", Json::object()},
        {"Network.enable", Json::object()},
        {"Runtime.addBinding", {{"name", kCursorBinding}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", m_cursorScript}}},
        {"Emulation.setDeviceMetricsOverride",
         {{"width", m_width}, {"height", m_height}, {"deviceScaleFactor", 1}, {"mobile", false}}},
        {"Emulation.setFocusEmulationEnabled", {{"enabled", true}}},
        {"Page.startScreencast", screencastParams()},
    };
    // The browser answers these out of order and the page must not start loading before all
    // are in force (the cursor script and the load events would miss the first document), so
    // the navigation waits for the last answer.
    auto left = std::make_shared<std::atomic<int>>(static_cast<int>(setup.size()));
    std::weak_ptr<Impl> weak = weak_from_this();
    for (auto& [method, params] : setup) {
        m_connection->send(
            method, std::move(params), m_session,
            [weak, left, url, onError, what = method](const Json&, const Json& error) {
                auto self = weak.lock();
                if (!self)
                    return;
                if (!error.is_null())
                    return onError(what, error);
                if (--*left != 0)
                    return;
                std::lock_guard selfLock(self->m_mutex);
                if (self->m_stopping || self->m_failed)
                    return;
                self->m_connection->send("Page.navigate", {{"url", url}}, self->m_session,
                                         [weak, onError](const Json&, const Json& e) {
                                             auto t = weak.lock();
                                             if (!t)
                                                 return;
                                             if (!e.is_null())
                                                 return onError("Page.navigate", e);
                                             std::lock_guard navigatedLock(t->m_mutex);
                                             t->m_navigated = true;
                                             t->m_cv.notify_all();
                                         });
                // What the window asked for meanwhile goes out now, in its order.
                self->m_ready = true;
                self->pumpLocked();
            });
    }
}

void OffscreenBrowser::Impl::pumpLocked()
{
    if (!m_ready || !m_connection)
        return;
    while (!m_ops.empty()) {
        HostOp& op = m_ops.front();
        if (m_opsInFlight > 0 && op.domain != m_inFlightDomain)
            return;
        std::weak_ptr<Impl> weak = weak_from_this();
        m_connection->send(op.method, std::move(op.params), m_session,
                           [weak, generation = m_opsGeneration](const Json&, const Json&) {
                               if (auto self = weak.lock()) {
                                   std::lock_guard lock(self->m_mutex);
                                   if (generation != self->m_opsGeneration)
                                       return;
                                   --self->m_opsInFlight;
                                   self->pumpLocked();
                               }
                           });
        ++m_opsInFlight;
        m_inFlightDomain = op.domain;
        m_ops.pop_front();
    }
}

void OffscreenBrowser::Impl::command(const std::string& method, Json params)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_failed)
        return;
    m_ops.push_back({method, std::move(params), method.substr(0, method.find('.'))});
    pumpLocked();
}

void OffscreenBrowser::Impl::answerDialog(const std::string& sessionId, bool accept,
                                          const std::string& input)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_failed || !m_connection)
        return;
    Json params{{"accept", accept}};
    if (!input.empty())
        params["promptText"] = input;
    m_connection->send("Page.handleJavaScriptDialog", std::move(params), sessionId);
}

void OffscreenBrowser::Impl::sendChar(char32_t cp, std::uint32_t modifiers)
{
    std::string text = utf8(cp);
    command("Input.dispatchKeyEvent", {{"type", "char"},
                                       {"text", text},
                                       {"unmodifiedText", text},
                                       {"modifiers", protocolModifiers(modifiers)}});
}

void OffscreenBrowser::Impl::sendKey(const KeyEvent& event)
{
    if (event.kind == KeyEventType::KEYEVENT_CHAR) {
        auto unit = static_cast<char32_t>(event.windows_key_code);
        char16_t high = 0;
        {
            std::lock_guard lock(m_mutex);
            if (unit >= 0xD800 && unit < 0xDC00) {
                m_highSurrogate = static_cast<char16_t>(unit);
                return;
            }
            high = m_highSurrogate;
            m_highSurrogate = 0;
        }
        if (unit >= 0xDC00 && unit < 0xE000) {
            if (!high)
                return;
            unit = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00);
        }
        if (unit > 0x10FFFF)
            return;
        sendChar(unit, event.modifiers);
        return;
    }
    Json params{{"type", event.kind == KeyEventType::KEYEVENT_KEYUP ? "keyUp" : "rawKeyDown"},
                {"windowsVirtualKeyCode", event.windows_key_code},
                {"nativeVirtualKeyCode", event.native_key_code},
                {"modifiers", protocolModifiers(event.modifiers)}};
    command("Input.dispatchKeyEvent", std::move(params));
}

void OffscreenBrowser::Impl::resize(int width, int height)
{
    {
        std::lock_guard lock(m_mutex);
        m_width = width;
        m_height = height;
    }
    command("Emulation.setDeviceMetricsOverride",
            {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    command("Page.stopScreencast", Json::object());
    Json params;
    {
        std::lock_guard lock(m_mutex);
        params = screencastParams();
    }
    command("Page.startScreencast", std::move(params));
    m_frames->viewResized();
}

void OffscreenBrowser::Impl::onEvent(const std::string& method, const Json& params,
                                     const std::string& sessionId)
{
    if (method == "Page.screencastFrame") {
        onFrame(params);
        std::lock_guard lock(m_mutex);
        if (m_connection && !m_stopping)
            m_connection->send("Page.screencastFrameAck",
                               {{"sessionId", params.value("sessionId", 0)}}, sessionId);
        return;
    }
    if (method == "Network.responseReceived") {
        if (params.value("type", "") != "Document")
            return;
        std::lock_guard lock(m_mutex);
        m_frameStatus[params.value("frameId", "")] =
            params.value("response", Json::object()).value("status", 0);
        return;
    }
    if (method == "Page.frameNavigated") {
        const Json& frame = params.value("frame", Json::object());
        std::lock_guard lock(m_mutex);
        if (!frame.contains("parentId") && sessionId == m_session) {
            // The blank page the browser opened with was committed before we listened, so
            // the first main-frame commit seen is our page's.
            m_mainFrame = frame.value("id", m_mainFrame);
            m_loadsReported = true;
            std::string url = frame.value("url", "");
            if (url.rfind("http", 0) == 0 || url.rfind("file:", 0) == 0 ||
                url.rfind("data:", 0) == 0)
                m_pageUrl = url;
        }
        return;
    }
    if (method == "Page.frameStoppedLoading") {
        std::string frameId = params.value("frameId", "");
        bool isMain;
        int status = 0;
        {
            std::lock_guard lock(m_mutex);
            if (!m_loadsReported || sessionId != m_session)
                return;
            isMain = frameId == m_mainFrame;
            if (auto it = m_frameStatus.find(frameId); it != m_frameStatus.end())
                status = it->second;
        }
        post([frameId, isMain, status](const BrowserHandlers& h) {
            if (h.onLoadEnd)
                h.onLoadEnd(frameId, isMain, status);
        });
        return;
    }
    if (method == "Page.javascriptDialogOpening") {
        std::string type = params.value("type", "alert");
        auto state = std::make_shared<DialogAnswer::State>();
        state->browser = weak_from_this();
        state->sessionId = sessionId;
        if (type == "beforeunload") {
            // Leaving the page is the page's own business; there is nobody to ask.
            state->answered = true;
            state->send(true, {});
            return;
        }
        JsDialog dialog;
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
        DialogAnswer answer(state);
        state.reset(); // the answer object is now the only owner
        post([dialog = std::move(dialog), answer](const BrowserHandlers& h) {
            if (h.onJsDialog)
                h.onJsDialog(dialog, answer);
        });
        return;
    }
    if (method == "Runtime.bindingCalled") {
        if (params.value("name", "") != kCursorBinding)
            return;
        CursorType type = CursorTypeFromCss(params.value("payload", ""));
        {
            std::lock_guard lock(m_mutex);
            if (m_cursorKnown && type == m_lastCursor)
                return;
            m_cursorKnown = true;
            m_lastCursor = type;
        }
        post([type](const BrowserHandlers& h) {
            if (h.onCursorChange)
                h.onCursorChange(type);
        });
        return;
    }
    if (method == "Inspector.targetCrashed") {
        // The page's renderer died (the browser itself lives on). Load the page again, as a
        // player would; a page that keeps crashing is a failure.
        auto now = std::chrono::steady_clock::now();
        std::string url;
        {
            std::lock_guard lock(m_mutex);
            if (sessionId != m_session || m_stopping || m_failed)
                return;
            std::erase_if(m_crashes, [&](auto t) { return now - t > std::chrono::seconds(60); });
            m_crashes.push_back(now);
            if (m_crashes.size() <= 3) {
                url = m_pageUrl;
                m_loadsReported = false;
                // Commands in flight went down with the renderer; whatever their answers, the
                // next ones need not wait for them.
                ++m_opsGeneration;
                m_opsInFlight = 0;
                pumpLocked();
            }
        }
        if (url.empty()) {
            fail("the page of \"" + m_browserName + "\" crashed again and again");
            return;
        }
        try {
            WriteErrorLog("Browser: the page crashed; loading it again");
        } catch (...) {
        }
        std::lock_guard lock(m_mutex);
        if (m_connection)
            m_connection->send("Page.navigate", {{"url", url}}, m_session);
        return;
    }
    if (method == "Target.detachedFromTarget") {
        std::string detached = params.value("sessionId", sessionId);
        bool ours;
        {
            std::lock_guard lock(m_mutex);
            ours = !m_session.empty() && detached == m_session;
        }
        if (ours)
            fail("the page of \"" + m_browserName + "\" was closed");
    }
}

void OffscreenBrowser::Impl::onClosed(const std::string& why)
{
    fail("the browser \"" + m_browserName + "\" ended unexpectedly (" + why + ")");
}

void OffscreenBrowser::Impl::onFrame(const Json& params)
{
    auto data = params.find("data");
    if (data == params.end() || !data->is_string())
        return;
    // While the view changes size the browser may send a frame of the old view scaled into
    // the new bounds; the pipeline drops a frame whose pixels do not match this size.
    const Json& meta = params.value("metadata", Json::object());
    int deviceWidth = static_cast<int>(
        std::lround(meta.value("deviceWidth", 0.0) * meta.value("pageScaleFactor", 1.0)));
    int deviceHeight = static_cast<int>(
        std::lround(meta.value("deviceHeight", 0.0) * meta.value("pageScaleFactor", 1.0)));
    m_frames->frameArrived(data->get<std::string>(), deviceWidth, deviceHeight);
}

void OffscreenBrowser::Impl::paint(std::shared_ptr<const BgraImage> frame, std::vector<Rect> dirty)
{
    std::weak_ptr<Impl> weak = weak_from_this();
    auto sink = m_sink;
    sink->ui.post([sink, weak, frame = std::move(frame), dirty = std::move(dirty)] {
        if (sink->alive && sink->handlers.onPaint)
            sink->handlers.onPaint(frame->pixels.data(), frame->width, frame->height, dirty);
        if (auto self = weak.lock())
            self->m_frames->paintDone();
    });
}

void OffscreenBrowser::Impl::requestCapture()
{
    // One capture of the view as it is now, outside the screencast and its window of frames
    // in flight. Its answer goes through the pipeline like a frame.
    std::lock_guard lock(m_mutex);
    if (!m_connection || m_stopping || m_failed || m_session.empty()) {
        m_frames->captureArrived({}, 0, 0);
        return;
    }
    Json params{{"format", m_frameFormat}, {"fromSurface", true}};
    if (m_frameFormat == "jpeg")
        params["quality"] = 100;
    else
        params["optimizeForSpeed"] = true;
    std::weak_ptr<Impl> weak = weak_from_this();
    m_connection->send("Page.captureScreenshot", std::move(params), m_session,
                       [weak](const Json& result, const Json& error) {
                           auto self = weak.lock();
                           if (!self)
                               return;
                           int width = 0, height = 0;
                           {
                               std::lock_guard selfLock(self->m_mutex);
                               width = self->m_width;
                               height = self->m_height;
                           }
                           std::string data;
                           if (error.is_null() && result.contains("data") &&
                               result["data"].is_string())
                               data = result["data"].get<std::string>();
                           self->m_frames->captureArrived(std::move(data), width, height);
                       });
}

void OffscreenBrowser::Impl::shutdown()
{
    std::unique_ptr<DevToolsConnection> connection;
    std::unique_ptr<BrowserProcess> process;
    std::unique_ptr<BrowserProfile> profile;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_runner.joinable())
            return;
        m_stopping = true;
        m_ready = false;
        m_cv.notify_all();
    }
    if (m_runner.joinable()) {
        if (m_runner.get_id() == std::this_thread::get_id())
            m_runner.detach();
        else
            m_runner.join();
    }
    m_frames->stop();
    {
        std::lock_guard lock(m_mutex);
        connection = std::move(m_connection);
        process = std::move(m_process);
        profile = std::move(m_profile);
    }
    if (process) {
        // Ask the browser to close itself (it then writes its profile cleanly), and end every
        // process of the group when it does not within a few seconds.
        if (connection) {
            connection->send("Browser.close");
            process->waitForExit(5000);
            connection->stop();
        }
        process->kill();
    }
    connection.reset();
    profile.reset();
}

OffscreenBrowser::OffscreenBrowser(kelra::UiQueue& ui, BrowserHandlers handlers)
    : m_impl(std::make_shared<Impl>(ui, std::move(handlers)))
{}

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
    m_impl->sendKey(event);
}

void OffscreenBrowser::sendCharEvent(char32_t character, std::uint32_t modifiers)
{
    m_impl->sendChar(character, modifiers);
}

void OffscreenBrowser::sendMouseClickEvent(const MouseEvent& event, MouseButtonType button,
                                           bool mouseUp, int clickCount)
{
    int buttons = protocolButtons(event.modifiers);
    if (mouseUp)
        buttons &= ~buttonBit(button);
    else
        buttons |= buttonBit(button);
    m_impl->command("Input.dispatchMouseEvent",
                    {{"type", mouseUp ? "mouseReleased" : "mousePressed"},
                     {"x", event.x},
                     {"y", event.y},
                     {"modifiers", protocolModifiers(event.modifiers)},
                     {"button", buttonName(button)},
                     {"buttons", buttons},
                     {"clickCount", clickCount}});
}

void OffscreenBrowser::sendMouseMoveEvent(const MouseEvent& event, bool mouseLeave)
{
    int buttons = protocolButtons(event.modifiers);
    const char* button = (buttons & 1)   ? "left"
                         : (buttons & 2) ? "right"
                         : (buttons & 4) ? "middle"
                                         : "none";
    // Leaving the view is a move to a point outside it: the page sees the pointer leave
    // every element.
    m_impl->command("Input.dispatchMouseEvent", {{"type", "mouseMoved"},
                                                 {"x", mouseLeave ? -1 : event.x},
                                                 {"y", mouseLeave ? -1 : event.y},
                                                 {"modifiers", protocolModifiers(event.modifiers)},
                                                 {"button", button},
                                                 {"buttons", buttons}});
}

void OffscreenBrowser::sendMouseWheelEvent(const MouseEvent& event, int deltaX, int deltaY)
{
    // The protocol counts like the page's wheel events: positive = content moves up/left.
    m_impl->command("Input.dispatchMouseEvent", {{"type", "mouseWheel"},
                                                 {"x", event.x},
                                                 {"y", event.y},
                                                 {"modifiers", protocolModifiers(event.modifiers)},
                                                 {"deltaX", -deltaX},
                                                 {"deltaY", -deltaY}});
}

void OffscreenBrowser::wasResized(int width, int height)
{
    m_impl->resize(width, height);
}

void OffscreenBrowser::sendFocusEvent(bool setFocus)
{
    m_impl->command("Emulation.setFocusEmulationEnabled", {{"enabled", setFocus}});
}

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
