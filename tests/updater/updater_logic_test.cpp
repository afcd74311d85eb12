// The updater's check and replacement against a real HTTP server on loopback, with the
// window and the process start recorded at the core's interfaces.

#include "FolderLock.h"
#include "UpdaterFixtures.h"

#include "kelra/common/ServerLists.h"
#include "kelra/net/CurlHttpClient.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/Ports.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace kelra;
using namespace kelra::test;
namespace fs = std::filesystem;

// Serves both as the route on the loopback server and as the key for looking up received requests.
// It leaves out the query, because the updater appends "?v=" and its stamp to this path.
constexpr const char* kListPath = "/update/vardo_2.0.0.1/inc/zullauncher.ini";

// Stands in for the window and the process around the updater. Each call is only recorded, in
// order, so a test can compare whole sequences instead of single events.
class RecordingHost : public UpdaterHost
{
public:
    std::vector<int> progress;
    int taskbarErrors = 0;
    std::vector<std::string> outcomes;
    std::vector<std::string> logs;
    std::vector<std::chrono::milliseconds> waits;
    bool ended = false;

    // The maximum is checked here on every call, so the recorded list needs to hold only the
    // positions out of 254.
    void ReportProgress(int maximum, int position) override
    {
        EXPECT_EQ(maximum, 254);
        progress.push_back(position);
    }
    void TaskbarError() override { ++taskbarErrors; }
    void ShowOutcome(const std::string& text) override { outcomes.push_back(text); }
    void LogError(const std::string& line) override { logs.push_back(line); }
    // Returns at once: the updater's pauses are recorded but cost the tests no time.
    void Wait(std::chrono::milliseconds duration) override { waits.push_back(duration); }
    // Only sets a flag, so control comes back to the updater and then to the test, which can still
    // look at the folder.
    void EndProgram() override { ended = true; }
};

// PublishesB gives the CRC of the build that lies in the folder as the download. PublishesOther
// gives the CRC of that build with one byte more, so the download cannot match it.
enum class Server { PublishesB, PublishesOther, NotFound, Unreachable };
// What is locked while the updater runs: the launcher file, the downloaded file, or the folder
// that holds both.
enum class Lock { None, LauncherFile, Download, Folder };

// One run of the updater: the fields up to the lock set the scene, the rest say what must be seen
// afterwards. The outcome also selects which group of checks applies, since a run either shows a
// text or starts the launcher.
struct Row
{
    const char* name;
    Server server;
    bool oldLauncher;
    bool download;
    Lock lock;
    // Expected:
    const char* outcome; // nullptr: the new launcher was started and the program ended
    const char* log;     // nullptr: no line
    char launcherAfter;  // 'A' old, 'B' new, 0 none
    bool downloadKept;
    // The exact positions in order, so a step that is skipped, repeated or added fails the row.
    std::vector<int> progress;
};

class UpdaterCheck : public ::testing::Test
{
protected:
    const std::string buildA = LauncherBuild('A');
    const std::string buildB = LauncherBuild('B');
    HttpServer server;
    // The options must be filled before the client is constructed, so a lambda called on the spot
    // builds them inside the initializer. The short limits make a stuck transfer end as a failure
    // instead of holding up the test.
    CurlHttpClient http{[] {
        CurlHttpClientOptions o;
        o.connectTimeout = std::chrono::seconds(5);
        o.stallTime = std::chrono::seconds(10);
        return o;
    }()};
    RecordingSystem system;
    RecordingHost host;
    std::vector<std::string> unlockable; // rows that could not be set up here

    // Builds the list as the server publishes it: the launcher's address, a bar, the CRC text and
    // a line break.
    std::string Body(Server kind) const
    {
        const std::string crc = kind == Server::PublishesB ? CrcOf(buildB) : CrcOf(buildB + "x");
        return server.url("/files/kelra2launcher") + "|" + crc + "\r\n";
    }

    // Each row gets its own folder and recorders, but shares the server and the HTTP client with
    // the rows before it. An ASSERT in here leaves only this function, so the caller has to ask
    // for fatal failures itself.
    void RunRow(const Row& row)
    {
        RecordingSystem rowSystem;
        RecordingHost rowHost;
        TempDir dir;
        if (row.oldLauncher)
            WriteProgram(dir / kLauncherFileName, buildA);
        if (row.download)
            WriteFile(dir / kTempFileName, buildB);

        std::string baseUrl = server.baseUrl();
        std::optional<kelra::test::ClosedPort> closed; // refuses connections while held
        switch (row.server) {
        case Server::PublishesB:
        case Server::PublishesOther:
            server.route(kListPath, HttpResponse::text(Body(row.server)));
            break;
        case Server::NotFound:
            // An earlier row may have set this route on the shared server. Without the removal its
            // list would still be answered and the row would not see a 404.
            server.removeRoute(kListPath);
            break;
        case Server::Unreachable:
            closed.emplace();
            baseUrl = closed->url();
            break;
        }

        // The lock comes after the files are written, since a locked folder could refuse them. It
        // is declared after the TempDir, so on an early return it is released before the folder
        // object goes.
        std::unique_ptr<FolderLock> lock;
        if (row.lock != Lock::None) {
            const fs::path target = row.lock == Lock::Folder         ? dir.path()
                                    : row.lock == Lock::LauncherFile ? dir / kLauncherFileName
                                                                     : dir / kTempFileName;
            lock = std::make_unique<FolderLock>(target);
            // A lock that does not take hold would make the row test something else. The row is
            // noted and left out, and the test reports it at the end.
            if (!lock->locked()) {
                unlockable.push_back(row.name);
                return;
            }
        }

        ZulUpdater updater({dir.path(), baseUrl, "15122026114500"}, http, rowSystem, rowHost);
        updater.CheckForUpdate();
        // Releases the lock before the checks, so they look at the files in their ordinary state.
        lock.reset();

        // A failed run shows exactly one text, marks the taskbar once and starts nothing. A
        // successful run does the reverse: no text, one start and the end of the program.
        if (row.outcome) {
            EXPECT_EQ(rowHost.outcomes, std::vector<std::string>{row.outcome});
            EXPECT_EQ(rowHost.taskbarErrors, 1);
            EXPECT_FALSE(rowHost.ended);
            EXPECT_TRUE(rowSystem.starts().empty());
        } else {
            EXPECT_TRUE(rowHost.outcomes.empty());
            EXPECT_EQ(rowHost.taskbarErrors, 0);
            EXPECT_TRUE(rowHost.ended);
            ASSERT_EQ(rowSystem.starts().size(), 1u);
            EXPECT_EQ(rowSystem.starts()[0].file, dir / kLauncherFileName);
            EXPECT_EQ(rowSystem.starts()[0].parameters, "");
            EXPECT_EQ(rowSystem.starts()[0].options, roElevate);
        }
        // Whole vectors are compared, so a row without a log text demands no line at all, and a
        // row with one demands that line and no second.
        EXPECT_EQ(rowHost.logs, row.log ? std::vector<std::string>{row.log}
                                     : std::vector<std::string>{});
        EXPECT_EQ(rowHost.progress, row.progress);

        const fs::path launcher = dir / kLauncherFileName;
        // The letter names the build whose bytes must be in place. The value 0 counts as false and
        // asks for no launcher file at all.
        if (row.launcherAfter) {
            EXPECT_TRUE(IsRunnable(launcher)) << "the folder must hold a runnable launcher";
            EXPECT_EQ(ReadFile(launcher), LauncherBuild(row.launcherAfter));
        } else {
            EXPECT_FALSE(fs::exists(launcher));
        }
        EXPECT_EQ(fs::exists(dir / kTempFileName), row.downloadKept);
        // A download that stays must still be complete, so that a failed or copying replacement
        // has not damaged it.
        if (row.downloadKept) {
            EXPECT_EQ(ReadFile(dir / kTempFileName), buildB);
        }
        EXPECT_FALSE(fs::exists(dir / LauncherAsideName())) << "no aside copy is left";
    }
};

// Each list extends the one before, and the last position tells how far a run came. A 404 stops at
// 40, a missing temp.data at 90, a differing CRC at 180 and a failed replacement at 240; 254 is
// reached only when the new launcher is started.
const std::vector<int> kUpToRequest = {40};
const std::vector<int> kUpToAnswer = {40, 90};
const std::vector<int> kUpToFound = {40, 90, 180};
const std::vector<int> kUpToReplacement = {40, 90, 180, 200, 220, 240};
const std::vector<int> kAll = {40, 90, 180, 200, 220, 240, 254};

TEST_F(UpdaterCheck, FailureRowsAndTheReplacement)
{
    // The rows follow the updater's own path: first the runs that succeed, then failures at the
    // download, the CRC, the request and the replacement. With the download locked the run still
    // succeeds, but temp.data stays behind.
    const Row rows[] = {
        {"the download matches: replaced and started", Server::PublishesB, true, true,
         Lock::None, nullptr, nullptr, 'B', false, kAll},
        {"no launcher before: the download becomes it", Server::PublishesB, false, true,
         Lock::None, nullptr, nullptr, 'B', false, kAll},
        {"download cannot be moved: copied in and kept", Server::PublishesB, true, true,
         Lock::Download, nullptr, nullptr, 'B', true, kAll},
        {"temp.data missing", Server::PublishesB, true, false, Lock::None, kTextUpdateNotFound,
         nullptr, 'A', false, kUpToAnswer},
        {"CRC differs: old launcher untouched", Server::PublishesOther, true, true, Lock::None,
         kTextCrcDiffers, nullptr, 'A', true, kUpToFound},
        {"server unreachable", Server::Unreachable, true, true, Lock::None,
         kTextValidationFailed, kLogCheckFailed, 'A', true, kUpToRequest},
        {"list answered 404", Server::NotFound, true, true, Lock::None, kTextValidationFailed,
         kLogCheckFailed, 'A', true, kUpToRequest},
        {"busy launcher: cannot be moved", Server::PublishesB, true, true, Lock::LauncherFile,
         kTextUpdateFailed, kLogApplyFailed, 'A', true, kUpToReplacement},
        {"read-only folder", Server::PublishesB, true, true, Lock::Folder, kTextUpdateFailed,
         kLogApplyFailed, 'A', true, kUpToReplacement},
        {"read-only folder and no launcher at all", Server::PublishesB, false, true,
         Lock::Folder, kTextCannotStart, kLogLauncherMissing, 0, true, kUpToReplacement},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunRow(row);
        // A fatal failure inside RunRow ends only that call; without this check the loop would go
        // on to the next row.
        if (HasFatalFailure())
            return;
    }
    // Comes after the loop so that one unavailable lock does not keep the other rows from running.
    // A failure already recorded by one of them still fails the test.
    if (!unlockable.empty())
        GTEST_SKIP() << unlockable.size() << " row(s) need a file lock this user cannot set, "
                     << "first: " << unlockable.front();
}

// The folder is empty, so the run ends after the answer and nothing is replaced. Only the request
// matters here, and there must be exactly one.
TEST_F(UpdaterCheck, AsksForTheListWithTheStampAndItsHeaders)
{
    TempDir dir;
    server.route(kListPath, HttpResponse::text(Body(Server::PublishesOther)));
    ZulUpdater updater({dir.path(), server.baseUrl(), "15122026114500"}, http, system, host);
    updater.CheckForUpdate();

    const auto requests = server.requestsFor(kListPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, std::string(kListPath) + "?v=15122026114500");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[0].header("User-Agent"), kBrowserUserAgent);
    EXPECT_EQ(requests[0].headerCount("Pragma"), 0u);
    // The first step is a half-second pause; the start after the move waits a second.
    ASSERT_FALSE(host.waits.empty());
    EXPECT_EQ(host.waits.front(), std::chrono::milliseconds(500));
}

struct BodyCase
{
    const char* name;
    std::string body;
    bool accepted;
};

// The download is build B in every case and only the body changes, so acceptance depends on which
// text is taken as the CRC.
TEST_F(UpdaterCheck, TakesTheCrcAfterTheFirstBar)
{
    const std::string crc = CrcOf(buildB);
    const BodyCase cases[] = {
        {"url, bar, number, line break", "http://h/kelra2launcher|" + crc + "\r\n", true},
        {"blanks around the number", "http://h/x| \t" + crc + "  \n", true},
        {"no bar: the whole trimmed body", "  " + crc + "\n", true},
        {"a second bar belongs to the number", "http://h/x|" + crc + "|", false},
        {"a leading zero is another text", "http://h/x|0" + crc, false},
        {"empty body", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteProgram(dir / kLauncherFileName, buildA);
        WriteFile(dir / kTempFileName, buildB);
        server.route(kListPath, HttpResponse::text(c.body));
        // The fixture's recorder is shared by the cases. Without a fresh one, the ended flag of an
        // accepted case would still be set in the rejected cases after it.
        host = RecordingHost();
        ZulUpdater updater({dir.path(), server.baseUrl(), "15122026114500"}, http, system, host);
        updater.CheckForUpdate();
        EXPECT_EQ(host.ended, c.accepted);
        EXPECT_EQ(ReadFile(dir / kLauncherFileName), c.accepted ? buildB : buildA);
        if (!c.accepted) {
            EXPECT_EQ(host.outcomes, std::vector<std::string>{kTextCrcDiffers});
        }
    }
}

// Calls the replacement directly, without the check before it. No route is set and the stamp is
// arbitrary, because the published list plays no part.
TEST_F(UpdaterCheck, ReplacementWithoutDownloadReportsItMissing)
{
    TempDir dir;
    WriteProgram(dir / kLauncherFileName, buildA);
    ZulUpdater updater({dir.path(), server.baseUrl(), "x"}, http, system, host);
    updater.ApplyUpdate();
    EXPECT_EQ(host.outcomes, std::vector<std::string>{kTextUpdateMissing});
    EXPECT_EQ(host.taskbarErrors, 1);
    EXPECT_TRUE(host.logs.empty());
    // The positions of the check are absent, and the run stops before 240 because there is no file
    // to put in place.
    EXPECT_EQ(host.progress, std::vector<int>{220});
    EXPECT_EQ(ReadFile(dir / kLauncherFileName), buildA);
}

// The old launcher is moved aside during a replacement, so a leftover under that name must neither
// block the move nor end up as the launcher. Its content "stale" would show if it did.
TEST_F(UpdaterCheck, ReplacementClearsAnAsideCopyLeftByAnEarlierRun)
{
    TempDir dir;
    WriteProgram(dir / kLauncherFileName, buildA);
    WriteProgram(dir / LauncherAsideName(), "stale");
    WriteFile(dir / kTempFileName, buildB);
    ZulUpdater updater({dir.path(), server.baseUrl(), "x"}, http, system, host);
    updater.ApplyUpdate();
    EXPECT_TRUE(host.ended);
    EXPECT_EQ(ReadFile(dir / kLauncherFileName), buildB);
    EXPECT_TRUE(IsRunnable(dir / kLauncherFileName));
    EXPECT_FALSE(fs::exists(dir / LauncherAsideName()));
    EXPECT_FALSE(fs::exists(dir / kTempFileName));
}

// Only the argument right after the program name counts, compared exactly: other case, a missing
// dash pair or a trailing blank is refused. Further arguments change nothing, and "--update" in
// second place is not seen.
TEST(UpdaterCommandLine, OnlyTheExactFirstArgumentAsksForTheUpdate)
{
    struct Case
    {
        std::vector<const char*> args;
        bool update;
    };
    const Case cases[] = {
        {{"ZulLauncher"}, false},
        {{"ZulLauncher", "--update"}, true},
        {{"ZulLauncher", "--update", "more"}, true},
        {{"ZulLauncher", "--UPDATE"}, false},
        {{"ZulLauncher", "update"}, false},
        {{"ZulLauncher", "--update "}, false},
        {{"ZulLauncher", "", "--update"}, false},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = c.args;
        // The array ends with a null pointer as a real argv does. The count is taken from the
        // original list, so "ZulLauncher --update" gives 2 and the null is not counted.
        argv.push_back(nullptr);
        EXPECT_EQ(IsUpdateRequest(static_cast<int>(c.args.size()), argv.data()), c.update)
            << (c.args.size() > 1 ? c.args[1] : "(none)");
    }
}

// An interrupted replacement can leave the launcher only under its aside name. It must then be
// back under its proper name before the start, which the checks on the started path and on the
// runnable file show.
TEST(UpdaterStart, StartsThePresentLauncherAndRecoversAnAsideOne)
{
    struct Case
    {
        const char* name;
        bool launcher;
        bool aside;
        bool started;
    };
    const Case cases[] = {
        {"launcher present", true, false, true},
        {"nothing there", false, false, false},
        {"only the aside copy of an interrupted run", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.launcher)
            WriteProgram(dir / kLauncherFileName, LauncherBuild('A'));
        if (c.aside)
            WriteProgram(dir / LauncherAsideName(), LauncherBuild('A'));
        RecordingSystem system;
        EXPECT_EQ(StartLauncherIfPresent(dir.path(), system), c.started);
        // Stops the test on a wrong count, because the checks below read the first start.
        ASSERT_EQ(system.starts().size(), c.started ? 1u : 0u);
        if (c.started) {
            EXPECT_EQ(system.starts()[0].file, dir / kLauncherFileName);
            EXPECT_EQ(system.starts()[0].parameters, "");
            EXPECT_EQ(system.starts()[0].options, roElevate);
            EXPECT_TRUE(IsRunnable(dir / kLauncherFileName));
        }
    }
}

// The value is sent only after the taskbar has accepted the normal state. At the maximum the state
// is sent a second time after the value, and an unreachable taskbar gets no calls.
TEST(UpdaterTaskbar, ProgressSetsNormalThenTheValue)
{
    struct Case
    {
        const char* name;
        bool reachable;
        bool acceptState;
        int position;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"midway", true, true, 90, {"state 2", "progress 90/254"}},
        {"at the end normal once more", true, true, 254,
         {"state 2", "progress 254/254", "state 2"}},
        {"state refused: no value", true, false, 90, {"state 2"}},
        {"no taskbar: nothing", false, true, 254, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTaskbar taskbar;
        taskbar.reachable = c.reachable;
        taskbar.acceptState = c.acceptState;
        ReportTaskbarProgress(taskbar, 254, c.position);
        EXPECT_EQ(taskbar.calls, c.calls);
    }
}

} // namespace
