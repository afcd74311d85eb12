/*
 * Builds one launcher installation per test, serves its page and lists over local HTTP, and
 * gathers what the page reports back. The constructor writes the folders, settings and routes and
 * opens the display; a test then chooses what is served, starts the launcher and waits for a
 * record or a file. Reports arrive as requests to /record and are appended to m_records under
 * m_mutex, which the waiting side polls through copies. A listener prints the launcher's state at
 * the first failure and is unhooked before the harness is torn down.
 */
#include "LauncherHarness.h"

#include "kelra/common/Crc32.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace kelra::test {

namespace fs = std::filesystem;

namespace {

// Gives the decoded value of the first pair with that name, or an empty string when there is no
// query, no such name or no '='. From "/record?k=terms&v=hidden", the name "v" gives "hidden".
std::string QueryValue(const std::string& target, const std::string& name)
{
    const auto q = target.find('?');
    if (q == std::string::npos)
        return {};
    std::stringstream query(target.substr(q + 1));
    std::string pair;
    while (std::getline(query, pair, '&')) {
        const auto eq = pair.find('=');
        // The pair is split before its value is decoded, so an encoded '&' or '=' inside a value
        // (%26, %3D) is not taken for a separator.
        if (eq != std::string::npos && pair.substr(0, eq) == name)
            return UrlDecode(pair.substr(eq + 1));
    }
    return {};
}

// Reports every call between launcher and page to the test, and where the page's controls
// are, without changing what the page does.
constexpr const char* kObserverScript = R"JS(
(function () {
  function rec(kind, value) {
    var x = new XMLHttpRequest();
    x.open('GET', '/record?k=' + encodeURIComponent(kind) + '&v=' + encodeURIComponent(value), true);
    x.send();
  }
  var alertOf = window.alert;
  window.alert = function (m) { rec('alert', m); return alertOf.apply(window, arguments); };
  ['appSetProgressInfo', 'appSetProgressSize', 'appPlayGameStatus', 'appShowTerms'].forEach(function (name) {
    var f = window[name];
    window[name] = function () {
      rec(name, Array.prototype.slice.call(arguments).join(','));
      var result = f.apply(window, arguments);
      if (name === 'appShowTerms') rects();
      return result;
    };
  });
  function rects() {
    ['play', 'accept', 'btn-close', 'btn-minimize', 'link-forum'].forEach(function (id) {
      var el = document.getElementById(id);
      if (!el) return;
      var r = el.getBoundingClientRect();
      if (r.width === 0) return;
      rec('rect-' + id, Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2));
    });
  }
  // The terms cover the whole page until the launcher has answered the page's
  // app.AcceptTerms: a click before that reaches nothing.
  var terms = document.getElementById('terms');
  if (terms) {
    new MutationObserver(function () { rec('terms', terms.hidden ? 'hidden' : 'shown'); })
      .observe(terms, { attributes: true, attributeFilter: ['hidden'] });
  }
  window.addEventListener('load', rects);
  window.kelraReportRects = rects;
})();
)JS";

// Ties googletest's failure reports to one harness. It keeps only a reference, so it has to leave
// the listener list before that harness is destroyed.
class FailureWatch : public ::testing::EmptyTestEventListener
{
public:
    explicit FailureWatch(const LauncherHarness& harness) : m_harness(harness) {}

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (result.failed() && !m_printed) {
            // Set before printing, so a failure reported while the state is being printed does not
            // start a second dump.
            m_printed = true;
            m_harness.printState();
        }
    }

private:
    const LauncherHarness& m_harness;
    bool m_printed = false;
};

} // namespace

// Reads the bytes unchanged; a file that cannot be opened gives an empty string, the same as an
// empty file.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Looks every 25 ms, and an error from the lookup counts as "not there yet". The scripts written
// below rename their finished output into place, so once such a file exists its content is
// complete.
bool WaitForFile(const fs::path& path, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::exists(path, ec))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Must run inside a test: the output folder is named after the current one, and outside a test
// current_test_info() is null.
LauncherHarness::LauncherHarness(bool withWindowManager)
{
    installDir = temp / "game";
    configHome = temp / "config";
    fs::create_directories(installDir);
    fs::create_directories(configHome);
    fs::create_directories(temp / "run");
    // XDG_RUNTIME_DIR has to be accessible to its owner alone, so the mode is replaced with 0700
    // rather than added to.
    fs::permissions(temp / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(temp / "home");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test "Starts" of suite "Launcher" gets the folder "Launcher.Starts". It is emptied first, so
    // whatever is in it afterwards comes from this run.
    outputDir = fs::path(KELRA_TEST_OUTPUT_DIR) /
                (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(outputDir);
    fs::create_directories(outputDir);

    fs::copy_file(KELRA_LAUNCHER_EXE, installDir / "kelra2launcher");
    fs::permissions(installDir / "kelra2launcher", fs::perms::owner_all, fs::perm_options::add);

    std::ofstream settings(installDir / "kelra2.settings", std::ios::binary);
    settings << "UpdateBaseUrl=" << server.baseUrl() << "\n"
             << "NewsPageUrl=" << server.url("/") << "\n"
             << "LaunchToken=" << kToken << "\n"
             << "LaunchTokenLog=" << kTokenLog << "\n"
             << "BrowserPath=/usr/bin/chromium\n";
    // Closed here so that the settings are written out before a launcher can read them.
    settings.close();

    // The lock is needed because the test may be reading m_records while a request comes in. The
    // time is that of arrival here, and the page sends its requests asynchronously, so the order
    // of records need not be the order of the calls.
    server.route("/record", [this](const RecordedRequest& request) {
        std::lock_guard lock(m_mutex);
        m_records.push_back({QueryValue(request.target, "k"), QueryValue(request.target, "v"),
                             std::chrono::steady_clock::now()});
        return HttpResponse::text("");
    });
    server.route("/observer.js",
                 HttpResponse::text(kObserverScript).header("Content-Type", "text/javascript"));

    desktop = std::make_unique<DesktopSession>(1920, 1080, withWindowManager, temp.path());
    // Hooked in last because printState() uses the display. The listener list owns the object
    // until the destructor takes it back with Release().
    m_failureWatch = new FailureWatch(*this);
    ::testing::UnitTest::GetInstance()->listeners().Append(m_failureWatch);
}

LauncherHarness::~LauncherHarness()
{
    // Release() hands ownership back, hence the delete. It comes first so that no later failure
    // can call into a harness that is being taken down.
    delete ::testing::UnitTest::GetInstance()->listeners().Release(m_failureWatch);
    // Errors are ignored because a log may not exist, such as openbox.log without a window
    // manager. The copy has to happen before the temporary folder goes.
    std::error_code ec;
    for (const char* log : {"xvfb.log", "openbox.log"})
        fs::copy_file(temp / log, outputDir / log, fs::copy_options::overwrite_existing, ec);
    desktop.reset();
}

// Puts the observer right behind the page's own script: it wraps functions which that script must
// have defined, and it must be in place before the load event. If the script tag is not found word
// for word, the page is served without the observer and sends none of its records.
void LauncherHarness::serveNewsPage()
{
    const fs::path web(KELRA_WEB_NEWS_DIR);
    std::string html = ReadText(web / "index.html");
    const std::string own = "<script src=\"news.js\"></script>";
    const auto at = html.find(own);
    if (at != std::string::npos)
        html.insert(at + own.size(), "<script src=\"observer.js\"></script>");
    server.route("/", HttpResponse::text(html).header("Content-Type", "text/html; charset=utf-8"));
    server.route("/news.css",
                 HttpResponse::fromFile(web / "news.css").header("Content-Type", "text/css"));
    server.route("/news.js",
                 HttpResponse::fromFile(web / "news.js").header("Content-Type", "text/javascript"));
}

// The file is served as it is, without the observer; a page that should report something has to
// request /record itself.
void LauncherHarness::servePage(const std::string& file)
{
    server.route("/", HttpResponse::fromFile(fs::path(KELRA_TEST_PAGES_DIR) / file)
                          .header("Content-Type", "text/html; charset=utf-8"));
}

// Describes an installation that lacks one file. The launcher's checksum is taken from the
// installed copy, so that entry already matches, while data/readme.txt is only listed and served,
// not put into installDir.
void LauncherHarness::serveUpdateLists()
{
    const std::string inc = "/update/vardo_2.0.0.1/inc/";
    const std::string readme = "Bem-vindo a Quintor.\n";
    const auto launcherCrc = CrcText(FileCRC32(installDir / "kelra2launcher"));
    // The all-ones start value and the final inversion are supplied here, around CRC32Update,
    // because the text is summed from memory and not from a file.
    const auto readmeCrc =
        CrcText(CRC32Update(0xFFFFFFFFu, readme.data(), readme.size()) ^ 0xFFFFFFFFu);
    server.route(inc + "active.ini", HttpResponse::text("1"));
    server.route(inc + "zullauncher.ini",
                 HttpResponse::text(server.url("/files/kelra2launcher") + "|" + launcherCrc));
    server.route(inc + "folders.ini", HttpResponse::text("data\r\n"));
    server.route(inc + "files.ini",
                 HttpResponse::text(server.url("/files/readme.txt") +
                                    "|data/readme.txt|readme=" + readmeCrc + "\r\n"));
    server.route(inc + "current_version.ini", HttpResponse::text("Version=2.0.0.1"));
    server.route(inc + "last_version.ini", HttpResponse::text("Version=1"));
    server.route("/files/readme.txt", HttpResponse::text(readme));
}

void LauncherHarness::installClientRecorder()
{
    const auto client = installDir / "kelra2client";
    std::ofstream script(client, std::ios::binary);
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$#\" \"$@\" > \"" << (installDir / "client-args.tmp").string()
           << "\"\n"
           << "mv \"" << (installDir / "client-args.tmp").string() << "\" \""
           << (installDir / "client-args.txt").string() << "\"\n";
    // Closed before it can be started: the script must be complete on disk, and Linux can refuse
    // to execute a file that is still open for writing.
    script.close();
    fs::permissions(client, fs::perms::owner_all, fs::perm_options::add);
}

// Can be called more than once in a test. Routes, settings and any changes to runAs have to be in
// place before the call, since the process starts at once.
std::unique_ptr<ChildProcess> LauncherHarness::startLauncher(const std::string& logName,
                                                             const std::vector<std::string>& args,
                                                             const std::vector<std::string>& extraEnv)
{
    // A desktop opener that records what it was asked to open.
    const auto bin = temp / "bin";
    fs::create_directories(bin);
    {
        // Does the same as the client recorder, but into opened.txt in the temporary folder. The
        // inner block closes the script before it is made executable.
        std::ofstream opener(bin / "xdg-open", std::ios::binary);
        opener << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << (temp / "opened.tmp").string()
               << "\"\nmv \"" << (temp / "opened.tmp").string() << "\" \""
               << (temp / "opened.txt").string() << "\"\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all, fs::perm_options::add);
    const char* path = std::getenv("PATH");
    // The prefix comes first, then the launcher, then its arguments. With
    // PolkitSession::runAsUser() as the prefix, setpriv receives the launcher's path as the
    // command to run.
    std::vector<std::string> argv = runAs;
    argv.push_back((installDir / "kelra2launcher").string());
    argv.insert(argv.end(), args.begin(), args.end());
    // The folders keep the launcher's files out of the real home, "xcb" makes Qt use the private X
    // display, and the folder with the recording xdg-open leads PATH so that it is found before an
    // installed one.
    std::vector<std::pair<std::string, std::string>> set{
        {"DISPLAY", desktop->display()},
        {"XDG_CONFIG_HOME", configHome.string()},
        {"XDG_RUNTIME_DIR", (temp / "run").string()},
        {"HOME", (temp / "home").string()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"-DBUS_SESSION_BUS_ADDRESS", ""},
        {"-WAYLAND_DISPLAY", ""}};
    for (const auto& entry : extraEnv) {
        // Split at the first '=' only: "A=b=c" sets A to "b=c", and "A" without a sign sets it to
        // an empty value.
        const auto eq = entry.find('=');
        set.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    }
    auto env = EnvironmentWith(set);
    auto launcher = std::make_unique<ChildProcess>(argv, env, installDir, outputDir / logName);
    // The pid stays listed after the launcher has ended, so printState() can still say how it
    // ended.
    m_launcherPids.push_back(launcher->pid());
    return launcher;
}

// Returns a copy made under the lock, so callers can go through it while new records arrive.
std::vector<PageRecord> LauncherHarness::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

// Looks at least once, even with a zero timeout, and returns the earliest match, which may date
// from before the call. To wait for a second record of the same kind and value, compare records()
// instead.
std::optional<PageRecord> LauncherHarness::waitForRecord(const std::string& kind,
                                                         const std::string& value,
                                                         std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (const auto& r : records()) {
            if (r.kind == kind && (value.empty() || r.value == value))
                return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool LauncherHarness::shot(const std::string& name) const
{
    return desktop->screenshot(outputDir / (name + ".png"));
}

// Adds the element's page position and a fixed offset of 13 and 16 to the window's root position.
// For a window at 200,300 the record "100,40" gives 313,356. The text must be two integers with a
// comma between them; std::stoi throws on an empty one.
std::pair<int, int> OnScreen(const XWindowInfo& window, const std::string& rect)
{
    const auto comma = rect.find(',');
    return {window.x + 13 + std::stoi(rect.substr(0, comma)),
            window.y + 16 + std::stoi(rect.substr(comma + 1))};
}

// Returns nothing because ASSERT_TRUE needs a void function. A failed move skips the press, but
// only this function is left: the caller goes on unless it checks for the failure.
void Click(const DesktopSession& desktop, std::pair<int, int> at)
{
    ASSERT_TRUE(desktop.xdotool(
        {"mousemove", "--sync", std::to_string(at.first), std::to_string(at.second)}));
    // The press follows the move through the same X connection and the same pipe to the
    // browser, so it lands where the pointer went; the caller waits for what the click does.
    ASSERT_TRUE(desktop.xdotool({"click", "1"}));
}

} // namespace kelra::test
