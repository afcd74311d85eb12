// The browser's processes never outlive their launcher, and every way of failing to get a
// browser ends in a failure notification and a log line, never a hang.
#include "BrowserFixture.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <kelra/common/ErrorLog.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelra::browser::test {
namespace {

using ::testing::HasSubstr;

// The tests start real processes, note the ids below the launcher while they live, end the browser
// by shutdown or SIGKILL and then poll until none of those ids is alive. The ids must be collected
// before the end, because children of a dead parent are handed to another process and can no
// longer be found below it. allGone looks at the ids before it looks at the clock, so even a zero
// timeout gets one check, and an empty set is gone at once. The failure cases run the browser
// object on a queue and recorder of their own.
bool allGone(const std::set<int>& pids, std::chrono::milliseconds timeout = 30s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool any = false;
        for (int p : pids)
            any = any || ProcessAlive(p);
        if (!any)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

TEST_F(BrowserTest, ShutdownLeavesNoBrowserProcess)
{
    server.route("/p.html", kelra::test::HttpResponse::text("<iframe src='/p2.html'></iframe>")
                                .header("Content-Type", "text/html"));
    startOn("/p.html");
    int pid = browser->browserProcessId();
    ASSERT_GT(pid, 0);
    auto tree = Descendants(getpid());
    EXPECT_TRUE(tree.count(pid));
    EXPECT_GE(tree.size(), 3u) << "helper, browser and its children";
    // The browser object is destroyed on the UI queue, and the test goes on only when that is
    // done.
    ui.runAndWait([&] { browser.reset(); });
    EXPECT_TRUE(allGone(tree));
    // Asks afresh as well, which also finds a process started after the ids were collected.
    EXPECT_TRUE(Descendants(getpid()).empty());
}

// The launcher here is a separate host program, since the test cannot kill its own process and
// still look at what remains.
TEST_F(BrowserTest, KilledLauncherLeavesNoBrowserProcess)
{
    server.route("/p.html",
                 kelra::test::HttpResponse::text("page").header("Content-Type", "text/html"));
    int out[2];
    // With O_CLOEXEC both pipe ends close when the host is executed. Descriptor 1, made by dup2,
    // does not inherit the flag and stays open as the host's output.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::string host = KELRA_BROWSER_TEST_HOST;
    std::string runtime = dir.path().string();
    std::string url = server.url("/p.html");
    // The strings are built before the fork. Only the calling thread exists in the child, so a
    // lock held by another thread would never be released there; the child just redirects its
    // output and executes the host.
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        execl(host.c_str(), host.c_str(), runtime.c_str(), url.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit ends the copy without running the test program's
        // exit handlers.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // While this process held the write end itself, read could never report end of file and a host
    // that died early would cost the full 90 s.
    close(out[1]);
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + 90s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // Waits at most 200 ms at a time, so the deadline is looked at even when the host prints
        // nothing.
        if (poll(&p, 1, 200) > 0) {
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            line.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(out[0]);
    // If the host ended without a word the line is empty; substr from 0 then gives an empty
    // string, and the check fails without throwing.
    EXPECT_EQ(line.substr(0, 5), "ready") << line;
    auto tree = Descendants(child);
    EXPECT_GE(tree.size(), 2u);
    kill(child, SIGKILL);
    int status = 0;
    // Reaps the host, which would otherwise stay behind as a zombie of the test process.
    waitpid(child, &status, 0);
    EXPECT_TRUE(allGone(tree)) << "browser processes outlived the killed launcher";
}

// The loop picks the way to fail in this order: emptyPath, then a script that is not null, then
// the name "dies after answering", which is compared as text and must stay the same in both
// places, and last the missing file.
struct FailureCase
{
    const char* name;
    const char* script;   // written as the "browser"; empty: browserPath names a missing file
    bool emptyPath;       // no BrowserPath and nothing on PATH
    const char* expected; // part of the cause
};

TEST_F(BrowserTest, FailuresAreReportedAndLoggedWithTheirCause)
{
    const FailureCase cases[] = {
        {"nothing on PATH", nullptr, true, "no Chromium-family browser found"},
        {"missing program", nullptr, false, "does not exist or cannot be run"},
        {"exits at once", "#!/bin/sh\nexit 3\n", false, "ended unexpectedly"},
        {"never answers", "#!/bin/sh\nexec sleep 600\n", false, "did not answer within 3 s"},
        {"dies after answering", nullptr, false, "ended unexpectedly"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++index;
        // A fresh recorder for each case starts without failures. Both are declared before the
        // browser that uses them, so they outlive it also when an assertion leaves the test early.
        ThreadUiQueue queue;
        Recorder rec(queue);
        auto b = std::make_unique<OffscreenBrowser>(queue, rec.handlers());
        BrowserSettings settings;
        settings.profileFolder = dir / ("profile" + std::to_string(index));
        settings.runtimeFolder = dir / "none";
        settings.startTimeoutMs = 3000;
        // Copied into a string because setenv may invalidate the pointer getenv returned. An unset
        // PATH is kept as empty text.
        std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        bool killLater = std::string(c.name) == "dies after answering";
        if (c.emptyPath) {
            setenv("PATH", (dir / "empty").c_str(), 1);
        } else if (c.script) {
            auto program = dir.write("browser" + std::to_string(index), c.script);
            chmod(program.c_str(), 0755);
            settings.browserPath = program;
        } else if (killLater) {
            // This case runs a real browser that has to start and load a page, for which the 3 s
            // of the other cases may be too short.
            settings.startTimeoutMs = 60000;
            server.route("/k.html", kelra::test::HttpResponse::text("page").header("Content-Type",
                                                                                   "text/html"));
            settings.url = server.url("/k.html");
        } else {
            settings.browserPath = dir / "no-such-browser";
        }
        b->start(settings);
        if (killLater) {
            // A finished load proves that the browser had answered, so the kill tests a loss in
            // use and not a failed start.
            ASSERT_TRUE(rec.waitFor([&] { return rec.mainLoadEnds() > 0; }, 90s));
            kill(b->browserProcessId(), SIGKILL);
        }
        ASSERT_TRUE(rec.waitFor([&] { return !rec.failures().empty(); }, 90s));
        if (c.emptyPath)
            setenv("PATH", savedPath.c_str(), 1);
        auto failures = rec.failures();
        EXPECT_THAT(failures.front(), HasSubstr(c.expected));
        EXPECT_THAT(kelra::test::ReadFile(kelra::ErrorLogPath()), HasSubstr(failures.front()));
        auto tree = Descendants(getpid());
        queue.runAndWait([&] { b.reset(); });
        EXPECT_TRUE(allGone(tree));
        // Counted after the browser object is gone, so a second notification caused by the
        // shutdown itself would show up here too.
        EXPECT_EQ(rec.failures().size(), 1u) << "one failure, then silence";
        EXPECT_FALSE(rec.wrongThread());
    }
}

TEST_F(BrowserTest, HostOperationsBeforeStartAndAfterShutdownAreHarmless)
{
    server.route("/x.html", kelra::test::HttpResponse::text("<script>window.n = 0;</script>")
                                .header("Content-Type", "text/html"));
    server.route("/report", kelra::test::HttpResponse::text("ok"));
    // This test does not go through startOn and writes the runtime files itself. Their targets
    // begin with launcher/, which is why the runtime folder below is dir / "launcher".
    kelra::DeployBrowserRuntime(dir.path());
    browser = std::make_unique<OffscreenBrowser>(ui, recorder.handlers());
    browser->runScript("window.early = 1;"); // before start: kept, runs on whatever is loaded
    BrowserSettings settings;
    settings.url = server.url("/x.html");
    settings.runtimeFolder = dir / "launcher";
    browser->start(settings); // no profile folder: a temporary one
    ASSERT_TRUE(recorder.waitFor([&] { return recorder.mainLoadEnds() > 0; }, 90s));
    EXPECT_EQ(reportOf("typeof n"), "number");
    // Shuts down but keeps the object, so the calls that follow reach a browser object that exists
    // and has no browser behind it. The second shutdown must do nothing, and the intended end must
    // not be reported as a failure.
    browser->shutdown();
    browser->runScript("n++;");
    browser->sendCharEvent(U'a');
    browser->wasResized(10, 10);
    browser->shutdown();
    EXPECT_TRUE(recorder.failures().empty());
}

} // namespace
} // namespace kelra::browser::test
