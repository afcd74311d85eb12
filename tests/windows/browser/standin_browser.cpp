// A stand-in for Edge or Chrome, started by the adapter exactly as they are: it reads the
// DevTools protocol (NUL-ended JSON) from its C runtime's descriptor 3 and answers on
// descriptor 4, with enough of Target, Page, Emulation and Runtime for the adapter to attach,
// get frames and run scripts. Its "page" is one colour with a marker square in the top-left
// corner, drawn at the size the adapter sets; scripts are one-line commands:
//   paint R G B     the page's colour (a new frame follows)
//   prompt TEXT     a prompt dialog; the evaluation ends when the dialog is answered
//   cursor NAME     the page reports the CSS cursor NAME through the cursor binding
// It starts one child of its own (as a browser starts its renderers), which only waits.
// Every message it reads, every expression it is asked to evaluate ("evaluate EXPR"), every
// dialog it opens and what it found about its descriptors go, one line each, to the file
// KELRA_STANDIN_LOG names. KELRA_STANDIN_MODE=exit ends it at once.
//
// The "page" itself can be scripted, for suites that drive the launcher through its page:
// KELRA_STANDIN_PAGE names a file of lines "WHEN | TYPE | MESSAGE", each a dialog the page
// opens once (TYPE alert, confirm or prompt), as the news page sends its commands:
//   load | alert | app.LauncherRead                  once the page has loaded
//   after appShowTerms(); | alert | app.AcceptTerms  once an evaluated expression contains
//                                                    the text after "after "
//   when Z:\tmp\play | alert | app.PlayGame          once the page has loaded and that file
//                                                    exists (looked for while no message
//                                                    comes)
// Like a page blocked in a dialog call, it opens one dialog at a time, the next once the
// last was answered.
#include "StandinPng.h"

#include "PageScript.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fcntl.h>
#include <io.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <windows.h>

namespace {

using Json = nlohmann::json;

std::FILE* g_log = nullptr;

void log(const std::string& line)
{
    if (!g_log)
        return;
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

void describeDescriptors()
{
    for (int fd = 0; fd <= 4; ++fd) {
        const intptr_t h = _get_osfhandle(fd);
        const bool pipe = h != -1 && GetFileType(reinterpret_cast<HANDLE>(h)) == FILE_TYPE_PIPE;
        log("fd " + std::to_string(fd) + " " + (h == -1 ? "closed" : pipe ? "pipe" : "other"));
    }
}

struct Page
{
    int width = 800;
    int height = 600;
    Rgb colour{32, 64, 96};
    bool screencast = false;
    int frameNumber = 0;
    std::string url;
    std::string binding;
    bool loaded = false;
    Json pendingEvaluate; // the id of an evaluation waiting for its dialog
};

class Browser
{
public:
    explicit Browser(std::vector<kelra::test::PageDialogRule> rules) : m_rules(std::move(rules)) {}

    bool readMessage(std::string& text)
    {
        const HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(3));
        for (;;) {
            const auto end = m_input.find('\0');
            if (end != std::string::npos) {
                text = m_input.substr(0, end);
                m_input.erase(0, end + 1);
                return true;
            }
            // While the launcher is silent, the page may still act on its own.
            DWORD waiting = 0;
            if (!PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr))
                return false;
            if (waiting == 0) {
                if (m_page.loaded)
                    pageEvent(kelra::test::PageTrigger::FileAppeared, {});
                Sleep(20);
                continue;
            }
            char buffer[65536];
            const int n = _read(3, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            m_input.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void send(const Json& message)
    {
        std::string text = message.dump();
        text.push_back('\0');
        std::size_t done = 0;
        while (done < text.size()) {
            const int n = _write(4, text.data() + done, static_cast<unsigned>(text.size() - done));
            if (n <= 0)
                std::exit(3);
            done += static_cast<std::size_t>(n);
        }
    }

    void reply(const Json& request, Json result)
    {
        Json message{{"id", request["id"]}, {"result", std::move(result)}};
        if (request.contains("sessionId"))
            message["sessionId"] = request["sessionId"];
        send(message);
    }

    void event(const std::string& method, Json params)
    {
        send({{"method", method}, {"params", std::move(params)}, {"sessionId", "S1"}});
    }

    void frame()
    {
        if (!m_page.screencast)
            return;
        event("Page.screencastFrame",
              {{"data", Base64(PagePng(m_page.width, m_page.height, m_page.colour))},
               {"metadata",
                {{"deviceWidth", m_page.width}, {"deviceHeight", m_page.height},
                 {"pageScaleFactor", 1}, {"offsetTop", 0}, {"scrollOffsetX", 0},
                 {"scrollOffsetY", 0}, {"timestamp", 0}}},
               {"sessionId", ++m_page.frameNumber}});
    }

    void navigate(const Json& request)
    {
        m_page.url = request["params"].value("url", "");
        reply(request, {{"frameId", "MAIN"}, {"loaderId", "L1"}});
        event("Network.responseReceived",
              {{"type", "Document"}, {"frameId", "MAIN"}, {"response", {{"status", 200}}}});
        event("Page.frameNavigated", {{"frame", {{"id", "MAIN"}, {"url", m_page.url}}}});
        event("Page.loadEventFired", {{"timestamp", 1}});
        event("Page.frameStoppedLoading", {{"frameId", "MAIN"}});
        frame();
        m_page.loaded = true;
        pageEvent(kelra::test::PageTrigger::Load, {});
    }

    // The scripted page's dialogs for what just happened, queued behind any still open.
    void pageEvent(kelra::test::PageTrigger trigger, const std::string& expression)
    {
        for (auto& rule : m_rules) {
            if (!rule.done && rule.matches(trigger, expression)) {
                rule.done = true;
                m_dialogs.push_back(rule);
            }
        }
        openNextDialog();
    }

    void openNextDialog()
    {
        if (m_dialogOpen || m_dialogs.empty())
            return;
        const auto rule = m_dialogs.front();
        m_dialogs.pop_front();
        m_dialogOpen = true;
        log("dialog " + rule.type + " " + rule.message);
        event("Page.javascriptDialogOpening",
              {{"url", m_page.url}, {"frameId", "MAIN"}, {"message", rule.message},
               {"type", rule.type}, {"hasBrowserHandler", false}, {"defaultPrompt", ""}});
    }

    void evaluate(const Json& request)
    {
        const std::string script = request["params"].value("expression", "");
        log("evaluate " + OneLine(script));
        if (script.rfind("paint ", 0) == 0) {
            int r = 0, g = 0, b = 0;
            std::sscanf(script.c_str() + 6, "%d %d %d", &r, &g, &b);
            m_page.colour = {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                             static_cast<unsigned char>(b)};
            reply(request, {{"result", {{"type", "undefined"}}}});
            frame();
        } else if (script.rfind("prompt ", 0) == 0) {
            m_page.pendingEvaluate = request;
            event("Page.javascriptDialogOpening",
                  {{"url", m_page.url}, {"frameId", "MAIN"}, {"message", script.substr(7)},
                   {"type", "prompt"}, {"hasBrowserHandler", false}, {"defaultPrompt", ""}});
        } else if (script.rfind("cursor ", 0) == 0) {
            reply(request, {{"result", {{"type", "undefined"}}}});
            event("Runtime.bindingCalled",
                  {{"name", m_page.binding}, {"payload", script.substr(7)},
                   {"executionContextId", 1}});
        } else {
            reply(request, {{"result", {{"type", "string"}, {"value", script}}}});
        }
        pageEvent(kelra::test::PageTrigger::Evaluated, script);
    }

    void dialogAnswered(const Json& request)
    {
        reply(request, Json::object());
        const Json& p = request["params"];
        if (m_page.pendingEvaluate.is_null()) {
            log(std::string("answered ") + (p.value("accept", false) ? "accept" : "dismiss"));
            m_dialogOpen = false;
            openNextDialog();
            return;
        }
        Json value = p.value("accept", false) ? Json(p.value("promptText", "")) : Json(nullptr);
        reply(m_page.pendingEvaluate, {{"result", {{"type", "string"}, {"value", value}}}});
        m_page.pendingEvaluate = nullptr;
    }

    // False when the browser is to end.
    bool handle(const Json& request)
    {
        const std::string method = request.value("method", "");
        const Json& params = request.value("params", Json::object());
        if (method == "Target.getTargets") {
            reply(request, {{"targetInfos", Json::array({{{"targetId", "T1"}, {"type", "page"},
                                                          {"url", "about:blank"}}})}});
        } else if (method == "Target.attachToTarget") {
            reply(request, {{"sessionId", "S1"}});
        } else if (method == "Emulation.setDeviceMetricsOverride") {
            m_page.width = params.value("width", m_page.width);
            m_page.height = params.value("height", m_page.height);
            reply(request, Json::object());
        } else if (method == "Runtime.addBinding") {
            m_page.binding = params.value("name", "");
            reply(request, Json::object());
        } else if (method == "Page.startScreencast" || method == "Page.stopScreencast") {
            m_page.screencast = method == "Page.startScreencast";
            reply(request, Json::object());
        } else if (method == "Page.captureScreenshot") {
            reply(request, {{"data", Base64(PagePng(m_page.width, m_page.height, m_page.colour))}});
        } else if (method == "Page.navigate") {
            navigate(request);
        } else if (method == "Runtime.evaluate") {
            evaluate(request);
        } else if (method == "Page.handleJavaScriptDialog") {
            dialogAnswered(request);
        } else if (method == "Browser.close") {
            reply(request, Json::object());
            return false;
        } else if (method == "Page.addScriptToEvaluateOnNewDocument") {
            reply(request, {{"identifier", "1"}});
        } else {
            reply(request, Json::object());
        }
        return true;
    }

private:
    // An expression on one log line.
    static std::string OneLine(std::string text)
    {
        for (char& c : text)
            if (c == '\n' || c == '\r')
                c = ' ';
        return text;
    }

    std::string m_input;
    Page m_page;
    std::vector<kelra::test::PageDialogRule> m_rules;
    std::deque<kelra::test::PageDialogRule> m_dialogs; // to open, in order
    bool m_dialogOpen = false;                         // a scripted one, not yet answered
};

// The stand-in's own child, as a browser has renderers: it lives until it is ended.
PROCESS_INFORMATION startChild()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --type=renderer";
    STARTUPINFOW info{};
    info.cb = sizeof info;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &info, &pi))
        CloseHandle(pi.hThread);
    return pi;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--type=renderer") {
        Sleep(INFINITE);
        return 0;
    }
    if (const char* path = std::getenv("KELRA_STANDIN_LOG"))
        g_log = std::fopen(path, "ab");
    const char* mode = std::getenv("KELRA_STANDIN_MODE");
    if (mode && std::string(mode) == "exit")
        return 3;
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(" ") + argv[i];
    log("args" + args);
    describeDescriptors();
    const PROCESS_INFORMATION child = startChild();
    log("child " + std::to_string(child.dwProcessId));

    std::vector<kelra::test::PageDialogRule> rules;
    if (const wchar_t* page = _wgetenv(L"KELRA_STANDIN_PAGE")) {
        std::string why;
        if (!kelra::test::ReadPageScript(std::filesystem::path(page), rules, why)) {
            log("page script: " + why);
            return 4;
        }
    }

    _setmode(3, _O_BINARY);
    _setmode(4, _O_BINARY);
    Browser browser(std::move(rules));
    std::string text;
    while (browser.readMessage(text)) {
        const Json request = Json::parse(text, nullptr, false);
        if (request.is_discarded())
            continue;
        log("got " + request.value("method", "") + " " + request.value("params", Json()).dump());
        if (!browser.handle(request))
            break;
    }
    // A browser takes its renderers down when it ends.
    if (child.hProcess) {
        TerminateProcess(child.hProcess, 0);
        CloseHandle(child.hProcess);
    }
    log("end");
    return 0;
}
