#pragma once
// One launcher installation in a temporary folder, served by an in-process HTTP server on
// loopback (news page and update lists), run on a private X display.

#include "DesktopSession.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/TempDir.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing {
class TestEventListener;
}

namespace kelra::test {

inline constexpr const char* kLauncherTitle = "Vardo2 Game Launcher";
inline constexpr const char* kToken = "Tk0Launch1Token2Plain3Value4Abc";    // 31 characters
inline constexpr const char* kTokenLog = "Lg9Launch8Token7WithLog6Value5X"; // 31 characters

// What the page told the test through /record?k=...&v=...
struct PageRecord
{
    std::string kind;
    std::string value;
    std::chrono::steady_clock::time_point at;
};

class LauncherHarness
{
public:
    explicit LauncherHarness(bool withWindowManager = true);
    ~LauncherHarness();

    TempDir temp;
    std::filesystem::path installDir;
    std::filesystem::path configHome;
    std::filesystem::path outputDir; // screenshots and logs kept after the test
    HttpServer server;
    std::unique_ptr<DesktopSession> desktop;
    // Put before the launcher's command line (e.g. a change of user); empty: run it as we are.
    std::vector<std::string> runAs;

    // The real news page (web/news) with the observer script after its own.
    void serveNewsPage();
    // A page of the test's own (path under tests/launcher/pages) at "/".
    void servePage(const std::string& file);
    // Lists for one up-to-date-after-one-download run.
    void serveUpdateLists();
    // A game client that writes its arguments to client-args.txt.
    void installClientRecorder();

    // extraEnv: "NAME=value" entries on top of the session's own.
    std::unique_ptr<ChildProcess> startLauncher(const std::string& logName,
                                                const std::vector<std::string>& args = {},
                                                const std::vector<std::string>& extraEnv = {});

    std::vector<PageRecord> records() const;
    // Waits for a record of that kind (and value, when given).
    std::optional<PageRecord> waitForRecord(const std::string& kind, const std::string& value,
                                            std::chrono::milliseconds timeout) const;
    bool shot(const std::string& name) const; // screenshot into outputDir

    // What a failure leaves to look at, printed once at the test's first failure while the
    // launcher still runs: its output and error log, the windows on the display, its processes
    // and its threads' stacks.
    void printState() const;

private:
    mutable std::mutex m_mutex;
    std::vector<PageRecord> m_records;
    std::vector<int> m_launcherPids;
    ::testing::TestEventListener* m_failureWatch = nullptr;
};

std::string ReadText(const std::filesystem::path& path);
// Centre of a page element (from the observer's rect-* records) on the screen.
std::pair<int, int> OnScreen(const XWindowInfo& window, const std::string& rect);
// Moves the pointer there first, so the page sees it arrive, then clicks.
void Click(const DesktopSession& desktop, std::pair<int, int> at);
bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds timeout);

} // namespace kelra::test
