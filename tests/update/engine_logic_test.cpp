// The update sequence over fakes at the core's interfaces: order of steps, end states, error
// codes, page calls, queue and bars.
#include "EngineRig.h"
#include "kelra/common/Text.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kelra;
using namespace kelra::test;
using kelra::update::UpdateEnd;
namespace fs = std::filesystem;

namespace {

// Expected page calls are built with the engine's own script builders, so a change to the script
// syntax moves both sides of a comparison together. What the tests pin is the order of the calls,
// their numbers and the texts that they spell out as literals.
std::string info(std::string_view text)
{
    return update::ProgressInfoScript(text);
}
std::string bar(int b, int v)
{
    return update::ProgressSizeScript(b, v);
}
const std::string kS1 = info(update::kStatusFolders);
const std::string kS2 = info(update::kStatusFileList);
const std::string kS3 = info(update::kStatusScan);
const std::string kPlay(update::kPlayGameStatusScript);

// The ten page calls up to the start of the scan, the same for each run that gets this far without
// an error. Bar 1 goes back to 0 when a step begins, while bar 2 climbs 225, 450, 682 over the
// three steps; 682 is the full width of both bars.
std::vector<std::string> prefixUpToScan()
{
    return {bar(1, 682), bar(2, 225), kS1,       bar(1, 0),   bar(1, 682),
            bar(2, 450), kS2,         bar(1, 0), bar(2, 682), kS3};
}

// The four calls that close a successful run, with kPlay last. Tests use the presence of kPlay as
// the sign that the game may be started, and SizesThePageAndTheBarsFollow cuts exactly four calls
// off the end, so a change in this number must be carried over there.
std::vector<std::string> completion(const std::string& version)
{
    return {bar(1, 682), bar(2, 682), info(update::CompletionText(version)), kPlay};
}

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

TEST(UpdateSequence, ServerSwitchOtherThanExactlyOneLeavesTheLauncherIdle)
{
    // The body is compared as it came, without trimming: a line end after the 1 or a space before
    // it already counts as off. The run then ends after a single request, before the updater file
    // is written and before the page or the log hears of it.
    for (const char* body : {"1\r\n", " 1", "", "0", "11", "true"}) {
        EngineRig rig;
        rig.list("active.ini", body);
        EXPECT_EQ(rig.run(), UpdateEnd::Stopped) << body;
        EXPECT_EQ(rig.http.requests.size(), 1u) << body;
        EXPECT_TRUE(rig.page.scripts().empty()) << body;
        EXPECT_TRUE(rig.logLines.empty()) << body;
        EXPECT_FALSE(fs::exists(rig.dir / "ZulLauncher")) << body;
    }
    EngineRig rig;
    // A switch that cannot be fetched counts as off and leaves no log line. The other lists
    // differ: a failure of zullauncher.ini, folders.ini or files.ini writes a code, as the error
    // table below shows.
    rig.failList("active.ini");
    EXPECT_EQ(rig.run(), UpdateEnd::Stopped);
    EXPECT_TRUE(rig.logLines.empty());
    EXPECT_TRUE(rig.page.scripts().empty());
}

TEST(UpdateSequence, FolderLinesThatBeginWithASeparatorAreMadeInsideTheInstallation)
{
    // Pairs a line of folders.ini with the folder expected below the installation. Leading
    // separators have to go before the paths are joined, because std::filesystem drops the left
    // side when the right side is absolute: "/data/maps" would otherwise name a folder at the root
    // of the file system.
    struct Case
    {
        const char* line;
        const char* made;
    };
    const Case cases[] = {
        {"\\data", "data"},
        {"/data/maps", "data/maps"},
        {"\\\\pack\\sfx", "pack/sfx"},
        {"/", ""},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        // For the line "/" nothing remains after stripping, so the folder to make is the
        // installation itself, which exists already. The empty log is what counts there: an empty
        // remainder must not end in code 4.
        rig.list("folders.ini", c.line);
        EXPECT_EQ(rig.run(), UpdateEnd::UpToDate) << c.line;
        EXPECT_TRUE(rig.logLines.empty()) << c.line;
        EXPECT_TRUE(fs::is_directory(rig.dir / c.made)) << c.line;
    }
}

TEST(UpdateSequence, RunWithoutDownloadsShowsThreeStepsThenTheCompletion)
{
    EngineRig rig;
    // The third line is blank on purpose. It stays in ListFolders as an empty string and must not
    // count as an error, and the folder after it must still be made.
    rig.list("folders.ini", "data\r\ndata\\maps\r\n\r\npack");
    rig.dir.write("data/a.pak", "alpha");
    rig.dir.write("data/maps/b.map", "beta");
    // Both entries match the files on disk, so nothing is queued. One path uses a slash and the
    // other backslashes, and both must find their file.
    rig.list("files.ini", EngineRig::kBase + "/f/a.pak|data/a.pak|a=" + Crc("alpha") + "\r\n" +
                              EngineRig::kBase + "/f/b.map|data\\maps\\b.map|b=" + Crc("beta") +
                              "\r\n");
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);

    auto expected = prefixUpToScan();
    // The scan moves bar 1 by one step per entry: 682 * 1 / 2 = 341, then 682 * 2 / 2 = 682. The
    // reset of bar 2 comes after the scan even when there is nothing to download.
    for (auto s : {bar(1, 341), bar(1, 682), bar(2, 0)})
        expected.push_back(s);
    for (const auto& s : completion("2.0.7"))
        expected.push_back(s);
    EXPECT_EQ(rig.page.scripts(), expected);
    EXPECT_TRUE(rig.logLines.empty());
    EXPECT_EQ(rig.engine->state().DownloadTotal, 0);
    EXPECT_FALSE(rig.engine->state().DownloadStarted);
    EXPECT_TRUE(rig.http.urls("download").empty());
    EXPECT_TRUE(fs::is_directory(rig.dir / "pack"));
    EXPECT_TRUE(fs::is_directory(rig.dir / "data/maps"));
    EXPECT_EQ(rig.taskbar.calls, (std::vector<std::string>{"state 2", "progress 100/100"}));
    EXPECT_EQ(rig.engine->progressBar1().position, 100);
    EXPECT_EQ(rig.engine->progressBar2().maximum, 100);
    // The lists as the catalogue gave them.
    EXPECT_EQ(rig.engine->lists().ListFolders,
              (std::vector<std::string>{"data", "data\\maps", "", "pack"}));
    // The stored path keeps its backslashes although the scan found data/maps/b.map through it.
    // Separators are converted when a path is used, not when the catalogue is stored.
    EXPECT_EQ(rig.engine->lists().LocalSave,
              (std::vector<std::string>{"data/a.pak", "data\\maps\\b.map"}));
}

TEST(UpdateSequence, EveryRequestCarriesItsHeadersAndListsTheStamp)
{
    for (const bool userAgent : {true, false}) {
        EngineRig rig;
        rig.settings.sendBrowserUserAgent = userAgent;
        rig.list("files.ini", EngineRig::kBase + "/f/a|a|x=" + Crc("A"));
        rig.file("/f/a", "A");
        EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
        ASSERT_FALSE(rig.http.requests.empty());
        std::vector<std::string> lists;
        for (const auto& r : rig.http.requests) {
            HttpHeaders want{{"Pragma", "no-cache"}, {"Cache-Control", "no-cache"}};
            // The download client's Accept and user agent are fixed, not a build option.
            if (r.kind == "download")
                want.insert(want.begin(), {"Accept", kDownloadAccept});
            if (userAgent || r.kind == "download")
                want.emplace_back("User-Agent", kBrowserUserAgent);
            EXPECT_EQ(r.headers, want) << r.url;
            if (r.kind == "list") {
                EXPECT_TRUE(r.url.ends_with("?v=15122026114500")) << r.url;
                lists.push_back(r.url.substr(r.url.rfind('/') + 1));
            }
        }
        // Requests are recorded in the order they were made, so this also fixes the order of the
        // steps: switch, launcher, folders, files, version. All five carry the same stamp, while
        // the download below must go out with its URL exactly as the catalogue gives it.
        EXPECT_EQ(lists, (std::vector<std::string>{
                             "active.ini?v=15122026114500", "zullauncher.ini?v=15122026114500",
                             "folders.ini?v=15122026114500", "files.ini?v=15122026114500",
                             "current_version.ini?v=15122026114500"}));
        EXPECT_EQ(rig.http.urls("download"), (std::vector<std::string>{EngineRig::kBase + "/f/a"}));
    }
}

TEST(UpdateSequence, RunWithTwoDownloadsCountsItemOneAndTwoOfTwo)
{
    EngineRig rig;
    // The size gives round figures: 1572864 / 1024 / 1024 = 1.5 MB, and 1536 KB in half a second
    // is 3072 KB/s. The second file has 1024 bytes, which shows as 0,00 MB and 2,000 KB/s.
    const std::string big(1572864, 'x');
    rig.list("files.ini", EngineRig::kBase + "/f/big|big.bin|b=" + Crc(big) + "\n" +
                              EngineRig::kBase +
                              "/f/small|small.bin|s=" + Crc(std::string(1024, 's')) + "\n");
    rig.file("/f/big", big);
    rig.file("/f/small", std::string(1024, 's'));
    // The second file is queued because its content differs and the first because it is missing,
    // so one run covers both reasons for a download.
    rig.dir.write("small.bin", "old");
    // The separator reaches the MB and KB/s figures of the status text. Other tests leave the
    // setting alone and expect a point.
    rig.settings.decimalSeparator = ',';
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);

    auto expected = prefixUpToScan();
    // The page bars of a transfer event are sent before its status text and show the position from
    // before that event, which is why bar 1 still reads 0 next to 1,50 MB / 1,50 MB. Bar 2 counts
    // finished items: 682 * 1 / 2 = 341 once the first of the two is done.
    const std::vector<std::string> rest = {
        bar(1, 341),
        bar(1, 682),
        bar(2, 0),
        info("<font color=ce5815>Baixando Arquivos 1 de 2...</font>"),
        bar(1, 0),
        bar(2, 0),
        // 1.5 MB arrived half a second after the start.
        info("<font color=ce5815>Baixando Arquivos 1 de 2</font> <font color=red>1,50 MB / 1,50 MB "
             "(3072,000 KB/s)</font>"),
        info("<font color=ce5815>Baixando Arquivos 2 de 2...</font>"),
        // The new transfer starts from nothing received, not from the first file's count
        // (which against this file's size would show a full bar for a moment).
        bar(1, 0),
        bar(2, 341),
        info("<font color=ce5815>Baixando Arquivos 2 de 2</font> <font color=red>0,00 MB / 0,00 MB "
             "(2,000 KB/s)</font>"),
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    for (const auto& s : completion("2.0.7"))
        expected.push_back(s);
    EXPECT_EQ(rig.page.scripts(), expected);

    EXPECT_EQ(rig.dir.read("big.bin"), big);
    EXPECT_EQ(rig.dir.read("small.bin"), std::string(1024, 's'));
    EXPECT_FALSE(fs::exists(rig.dir / "big.bin.kelrapart"));
    // Each item is worth 100 on the overall bar, so two items make a maximum of 200, reported as
    // 100/200 and 200/200. The completion then adds its own 100/100, the same call that ends a run
    // without downloads.
    EXPECT_EQ(rig.taskbar.calls,
              (std::vector<std::string>{"state 2", "progress 100/200", "state 2",
                                        "progress 200/200", "state 2", "progress 100/100"}));
    // The overall bar reaches 200 of 200 before the completion sets it to 100 of 100.
    const auto& ev = rig.panel.events;
    const auto full = std::find(ev.begin(), ev.end(), "bar2 200/200");
    ASSERT_NE(full, ev.end());
    EXPECT_NE(std::find(full, ev.end(), "bar2 100/100"), ev.end());
    // The index counts from 1 and moves on after an item, so after two items it stands at 3, one
    // past DownloadTotal.
    EXPECT_EQ(rig.engine->state().DownloadIndex, 3);
    EXPECT_EQ(rig.engine->state().DownloadTotal, 2);
    EXPECT_TRUE(rig.engine->lists().FileToDown().empty());
}

TEST(UpdateSequence, LauncherOutOfDateDownloadsOnlyTheNewLauncherAndHandsOver)
{
    EngineRig rig;
    // Spaces around both fields and the line end must be trimmed: the download URL is compared
    // exactly further down. The second field does not match the launcher in use, which is what
    // starts the replacement.
    rig.list("zullauncher.ini", " " + EngineRig::kBase + "/dl/new | 12345 \r\n");
    rig.list("folders.ini", "data");
    rig.list("files.ini", EngineRig::kBase + "/f/a|a|x=1");
    rig.file("/dl/new", "launcher build 2");
    // Taken before the run so that the comparison at the end shows any file that the replacement
    // adds, changes or removes beyond the two expected ones. The folder and the file in the lists
    // must leave no trace.
    const auto before = rig.dir.snapshot();

    // runUntilTerminated gives true when the run ended with the hand-over, where the engine
    // terminates the process through the system fake. The error table relies on the same result,
    // true for LauncherReplaced and false for the other ends.
    EXPECT_TRUE(rig.runUntilTerminated());
    EXPECT_EQ(rig.engine->end(), UpdateEnd::LauncherReplaced);
    EXPECT_EQ(rig.http.urls("download"), (std::vector<std::string>{EngineRig::kBase + "/dl/new"}));
    EXPECT_EQ(rig.dir.read("temp.data"), "launcher build 2");
    ASSERT_EQ(rig.system.runs.size(), 1u);
    // The process started is the updater in the installation folder, not the downloaded file. The
    // new launcher waits as temp.data, and this process has to end after the start.
    EXPECT_EQ(rig.system.runs[0].file, rig.dir / "ZulLauncher");
    EXPECT_EQ(rig.system.runs[0].parameters, "--update");
    EXPECT_EQ(rig.system.runs[0].options, static_cast<unsigned>(roElevate));
    EXPECT_EQ(rig.system.terminations, 1);
    // Nothing else was touched: only the updater and the new launcher were added.
    auto after = rig.dir.snapshot();
    after.erase("temp.data");
    after.erase("ZulLauncher");
    EXPECT_EQ(after, before);
    EXPECT_FALSE(
        contains(rig.http.urls("list"), EngineRig::listUrl("folders.ini") + "?v=15122026114500"));
    EXPECT_TRUE(contains(rig.page.scripts(),
                         info("<font color=ce5815>Baixando Arquivos 1 de 1...</font>")));
    EXPECT_FALSE(contains(rig.page.scripts(), kPlay));
    EXPECT_TRUE(rig.logLines.empty());
}

TEST(UpdateSequence, HandOverHappensAlsoWhenTheUpdaterCannotBeStartedOrTheDownloadFailed)
{
    EngineRig rig;
    rig.list("zullauncher.ini", ""); // an empty body names no launcher: a different one
    rig.system.shellRunResult = -1;  // the elevation prompt was refused
    // Two failures at once, and still the launcher ends: without a URL the download fails and
    // leaves no temp.data, and the updater's start reports -1. Only the failed download is logged;
    // a start that reports failure by its result writes nothing.
    EXPECT_TRUE(rig.runUntilTerminated());
    EXPECT_EQ(rig.system.runs.size(), 1u);
    EXPECT_EQ(rig.logLines,
              (std::vector<std::string>{"Houve uma falha na atualização do arquivo: temp.data"}));
    EXPECT_FALSE(fs::exists(rig.dir / "temp.data"));
}

TEST(UpdateSequence, SkipLauncherSelfUpdateGoesOnAsForACurrentLauncher)
{
    EngineRig rig;
    rig.settings.skipLauncherSelfUpdate = true;
    // This line would normally start a replacement, as in the tests above. With the setting on,
    // neither the new launcher is downloaded nor the updater started, and the remaining steps run
    // to the normal completion.
    rig.list("zullauncher.ini", EngineRig::kBase + "/dl/new|12345");
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
    EXPECT_TRUE(rig.http.urls("download").empty());
    EXPECT_TRUE(rig.system.runs.empty());
}

TEST(UpdateSequence, OpenGameWindowStopsBeforeTheFirstDownload)
{
    EngineRig rig;
    // The title of a running game. The engine looks for it after the scan and before the first
    // download, so the queue is already filled when the run stops.
    rig.system.windows = {"Vardo2 - Quintor"};
    rig.list("files.ini",
             EngineRig::kBase + "/f/a|a.bin|x=1\n" + EngineRig::kBase + "/f/b|b.bin|x=2");
    EXPECT_EQ(rig.run(), UpdateEnd::Stopped);
    EXPECT_TRUE(rig.http.urls("download").empty());
    // Both entries are still queued, since an item leaves the queue only once its download has
    // been dealt with. Tests of the scan use this stop to look at the queue just as the scan left
    // it.
    EXPECT_EQ(rig.engine->lists().FileToSave(), (std::deque<std::string>{"a.bin", "b.bin"}));
    EXPECT_TRUE(rig.logLines.empty());
    EXPECT_FALSE(contains(rig.page.scripts(), kPlay));
    // The reset of bar 2 after the scan is the last page call. This stop shows neither the
    // completion nor a failure text, unlike a run whose downloads went wrong.
    EXPECT_EQ(rig.page.scripts().back(), bar(2, 0));

    // A window whose title only resembles the game's does not stop anything.
    EngineRig other;
    // The title must match exactly: a space at the end or other letter case makes it a different
    // window.
    other.system.windows = {"Vardo2 - Quintor ", "vardo2 - quintor"};
    other.list("files.ini", EngineRig::kBase + "/f/a|a.bin|x=" + Crc("A"));
    other.file("/f/a", "A");
    EXPECT_EQ(other.run(), UpdateEnd::UpToDate);
}

TEST(UpdateSequence, ScanQueuesWhatIsMissingOrDiffersInCatalogueOrder)
{
    EngineRig rig;
    rig.system.windows = {"Vardo2 - Quintor"}; // keep the queue as the scan left it
    rig.dir.write("empty.txt", "");
    rig.dir.write("empty2.txt", "");
    rig.dir.write("good.bin", "good");
    rig.dir.write("bad.bin", "changed");
    rig.dir.write("lead.bin", "lead");
    fs::create_directories(rig.dir / "folder.bin");
    // A link that points to itself. Looking it up fails with an error other than "not found", so
    // the entry counts neither as missing nor as different: it writes code 8, stays out of the
    // queue, and the scan goes on with the next entry.
    fs::create_symlink("loop", rig.dir / "loop");
    // Opening a pipe for reading blocks until a writer appears, so a scan that tried to read this
    // entry would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((rig.dir / "fifo.bin").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", rig.dir / "device.bin");
    const auto u = [](const char* n) { return EngineRig::kBase + "/f/" + n; };
    std::string catalogue;
    // Each entry is url|path|label=CRC, numbered by its place in the catalogue; the blank line is
    // number 10. Thirteen entries come out although the text ends with a line break, so the last
    // break starts no further entry.
    for (const auto& line : {
             u("1") + "|empty.txt|e=0",              // empty file, CRC "0": correct
             u("2") + "|empty2.txt|e=5",             // empty file, other CRC: queued
             u("3") + "|good.bin|g=" + Crc("good"),  // correct
             u("4") + "|bad.bin|b=" + Crc("good"),   // differs: queued
             u("5") + "|missing.bin|m=1",            // missing: queued
             u("6") + "|folder.bin|f=0",             // a folder counts as missing
             u("7") + "|loop|l=1",                   // cannot be checked: code 8
             u("8") + "|lead.bin|l=0" + Crc("lead"), // leading zero never matches
             u("9") + "|lead.bin|no equals sign",    // the whole line as CRC text
             std::string(),                          // blank line: empty fields, queued
             u("11") + "|../outside.bin|o=1",        // refused path: queued, never read
             u("12") + "|fifo.bin|p=0",              // not a regular file: queued, never read
             u("13") + "|device.bin|d=0",            // likewise (reading it would never end)
         }) {
        catalogue += line + "\r\n";
    }
    rig.list("files.ini", catalogue);
    // With several threads, files may finish in any order. The queue, the bars and the log must
    // still come out in catalogue order, which is what the exact comparisons below check.
    rig.settings.scanThreads = 3;
    EXPECT_EQ(rig.run(), UpdateEnd::Stopped);
    // Ten of the thirteen are queued. Entries 1 and 3 match their files, and entry 7 could not be
    // checked.
    EXPECT_EQ(
        rig.engine->lists().FileToSave(),
        (std::deque<std::string>{"empty2.txt", "bad.bin", "missing.bin", "folder.bin", "lead.bin",
                                 "lead.bin", "", "../outside.bin", "fifo.bin", "device.bin"}));
    // The two queues belong together by position: the first URL goes with the first path. That is
    // why the blank line puts an empty string into both; leaving it out of one would shift all
    // later pairs.
    EXPECT_EQ(rig.engine->lists().FileToDown(),
              (std::deque<std::string>{u("2"), u("4"), u("5"), u("6"), u("8"), u("9"), "", u("11"),
                                       u("12"), u("13")}));
    EXPECT_EQ(rig.logLines, (std::vector<std::string>{
                                "Falha no processamento de checagem ZulLauncher [cod: 8]"}));
    // Page bar 1 runs over the thirteen entries in order, to 682.
    std::vector<std::string> bars;
    for (const auto& s : rig.page.scripts()) {
        if (s.starts_with("appSetProgressSize(1, "))
            bars.push_back(s);
    }
    // The earlier steps also move bar 1, so only the last thirteen calls belong to the scan. The
    // assertion stops the test before end() - 13 could point in front of the first element.
    ASSERT_GE(bars.size(), 13u);
    std::vector<std::string> scanBars(bars.end() - 13, bars.end());
    for (int i = 1; i <= 13; ++i)
        EXPECT_EQ(scanBars[static_cast<std::size_t>(i - 1)], bar(1, update::PageBarValue(i, 13)));
}

TEST(UpdateSequence, ScanBarsOfFourEntriesRoundHalvesToEven)
{
    EngineRig rig;
    std::string catalogue;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "f" + std::to_string(i);
        rig.dir.write(name, name);
        catalogue += EngineRig::kBase + "/" + name + "|" + name + "|x=" + Crc(name) + "\n";
    }
    rig.list("files.ini", catalogue);
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
    auto expected = prefixUpToScan();
    // Four entries give 170.5, 341, 511.5 and 682. Halves go to the even neighbour, so 170.5
    // becomes 170 and 511.5 becomes 512; rounding halves up would send 171 for the first file.
    for (auto s : {bar(1, 170), bar(1, 341), bar(1, 512), bar(1, 682), bar(2, 0)})
        expected.push_back(s);
    for (const auto& s : completion("2.0.7"))
        expected.push_back(s);
    EXPECT_EQ(rig.page.scripts(), expected);
}

// Each error code of the update path, reached by the failure that causes it.
TEST(UpdateSequence, ErrorCodesAndWhatFollowsThem)
{
    const auto line = [](int code) { return update::CheckFailureLine(code); };
    // One row per failure: arrange spoils a rig that would otherwise run through, log is the
    // complete expected log, and filesListFetched tells whether the run got past the folder step
    // to ask for files.ini. A request that fails counts as well, so it is true for code 5.
    struct Case
    {
        const char* name;
        std::function<void(EngineRig&)> arrange;
        std::vector<std::string> log;
        UpdateEnd end;
        bool filesListFetched;
    };
    // The rows show which failures stop the run and which do not. A refused folder writes code 4
    // once, even when two lines of the list are bad, so the first failure ends the folder step,
    // but the sequence still goes on to the completion.
    const std::vector<Case> cases = {
        {"1: zullauncher.ini fails",
         [](EngineRig& r) { r.failList("zullauncher.ini"); },
         {line(1)},
         UpdateEnd::Stopped,
         false},
        {"1: own executable unreadable",
         [](EngineRig& r) { r.settings.launcherExecutable = r.dir / "no-such-launcher"; },
         {line(1)},
         UpdateEnd::Stopped,
         false},
        {"2: folders.ini fails",
         [](EngineRig& r) { r.failList("folders.ini"); },
         {line(2)},
         UpdateEnd::Stopped,
         false},
        {"3: folder step cannot hand over",
         [](EngineRig& r) { r.page.failOn = update::ProgressSizeScript(1, 0); },
         {line(3)},
         UpdateEnd::Stopped,
         false},
        {"4: folder outside the installation",
         [](EngineRig& r) { r.list("folders.ini", "ok\n../escape\nnever"); },
         {line(4)},
         UpdateEnd::UpToDate,
         true},
        {"4: a folder line that leaves after its leading separator",
         [](EngineRig& r) { r.list("folders.ini", "\\..\\escape\n/../escape"); },
         {line(4)},
         UpdateEnd::UpToDate,
         true},
        {"4: a file stands where a folder goes",
         [](EngineRig& r) {
             // A plain file in the place of a parent folder: blocker/sub cannot be made below it,
             // and the file must not be removed to make room.
             r.dir.write("blocker", "x");
             r.list("folders.ini", "blocker/sub");
         },
         {line(4)},
         UpdateEnd::UpToDate,
         true},
        {"5: files.ini fails",
         [](EngineRig& r) { r.failList("files.ini"); },
         {line(5)},
         UpdateEnd::Incomplete,
         true},
        {"7: the lines cannot be stored",
         [](EngineRig& r) {
             r.dir.write("a", "A");
             r.list("files.ini", "u|a|x=" + Crc("A"));
             // The panel throws at the moment the single line is stored. The file on disk is
             // correct, yet the run must end Incomplete, because a list that was not stored cannot
             // vouch for the installation.
             r.panel.throwOn = "replace ListFiles 1";
         },
         {line(7)},
         UpdateEnd::Incomplete,
         true},
        {"8: a file cannot be checked",
         [](EngineRig& r) {
             fs::create_symlink("loop", r.dir / "loop");
             r.list("files.ini", "u|loop|x=1");
         },
         {line(8)},
         UpdateEnd::Incomplete,
         true},
        {"9: the game window cannot be looked for",
         [](EngineRig& r) {
             // The file is missing and therefore queued, which gives the run a reason to look for
             // the window. Not knowing whether the game is open is treated like an open game: the
             // run stops before any download.
             r.list("files.ini", "u|a|x=1");
             r.system.windowLookupFails = true;
         },
         {line(9)},
         UpdateEnd::Stopped,
         true},
        {"10: the transfer bar cannot be reset",
         [](EngineRig& r) {
             // The size of 777 bytes makes the event "bar1 0/777" unique, so the panel throws at
             // the reset of the transfer bar and nowhere else. The failure is logged, but the file
             // still arrives and the run completes.
             r.list("files.ini", EngineRig::kBase + "/f/a|a.bin|x=" + Crc(std::string(777, 'a')));
             r.file("/f/a", std::string(777, 'a'));
             r.panel.throwOn = "bar1 0/777";
         },
         {"Houve um erro no processamento de atualização [cod: 10]"},
         UpdateEnd::UpToDate,
         true},
        // A file whose reads fail (this suite may run as root, whom no permission stops).
        {"18: the updater cannot be read",
         [](EngineRig& r) { fs::create_symlink("/proc/self/mem", r.dir / "ZulLauncher"); },
         {"Falha ao atualizar ZulLauncher [cod: 18]"},
         UpdateEnd::Stopped,
         false},
        {"18: a folder stands where the updater goes, the sequence goes on",
         [](EngineRig& r) { fs::create_directories(r.dir / "ZulLauncher"); },
         {"Falha ao atualizar ZulLauncher [cod: 18]"},
         UpdateEnd::UpToDate,
         true},
        // ShellRun reports a start that did not happen by its result; one that fails
        // otherwise is a failed hand-over, and the launcher ends all the same.
        {"9: the updater's start fails",
         [](EngineRig& r) {
             r.list("zullauncher.ini", EngineRig::kBase + "/dl/new|1");
             r.file("/dl/new", "new launcher");
             // The start throws instead of returning a result. Compared with the refused prompt in
             // the test above, the difference is the log line with code 9; the launcher ends in
             // both cases.
             r.system.shellRunThrows = true;
         },
         {line(9)},
         UpdateEnd::LauncherReplaced,
         false},
        {"18: the updater cannot be written, the sequence goes on",
         [](EngineRig& r) { fs::create_directories(r.dir / "ZulLauncher.kelrapart"); },
         {"Falha ao atualizar ZulLauncher [cod: 18]"},
         UpdateEnd::UpToDate,
         true},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        c.arrange(rig);
        EXPECT_EQ(rig.runUntilTerminated(), c.end == UpdateEnd::LauncherReplaced) << c.name;
        EXPECT_EQ(rig.engine->end(), c.end) << c.name;
        EXPECT_EQ(rig.logLines, c.log) << c.name;
        const auto lists = rig.http.urls("list");
        EXPECT_EQ(contains(lists, EngineRig::listUrl("files.ini") + "?v=15122026114500"),
                  c.filesListFetched)
            << c.name;
        EXPECT_EQ(contains(rig.page.scripts(), kPlay), c.end == UpdateEnd::UpToDate) << c.name;
        // An incomplete run has to tell the player, so its last page call must be the failure
        // text. Stopped runs are not held to this, since several of them end before a status fits.
        if (c.end == UpdateEnd::Incomplete) {
            ASSERT_FALSE(rig.page.scripts().empty()) << c.name;
            EXPECT_NE(rig.page.scripts().back().find("Falha ao verificar"), std::string::npos)
                << c.name;
        }
    }
}

// The counterpart to a failed start: when the updater file does not exist at all, there is nothing
// to hand over to. The launcher then writes code 11 and stops without terminating, and the play
// status stays away.
TEST(UpdateSequence, MissingUpdaterAtTheHandOverWritesCode11)
{
    EngineRig rig;
    fs::create_directories(rig.dir / "ZulLauncher.kelrapart"); // the refresh cannot write it
    rig.list("zullauncher.ini", EngineRig::kBase + "/dl/new|1");
    rig.file("/dl/new", "new launcher");
    EXPECT_FALSE(rig.runUntilTerminated());
    EXPECT_EQ(rig.engine->end(), UpdateEnd::Stopped);
    EXPECT_EQ(rig.logLines, (std::vector<std::string>{"Falha ao atualizar ZulLauncher [cod: 18]",
                                                      update::CheckFailureLine(11)}));
    EXPECT_TRUE(rig.system.runs.empty());
    EXPECT_FALSE(contains(rig.page.scripts(), kPlay));
}

TEST(UpdaterRefresh, WritesTheImageOnlyWhenMissingOrDifferent)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> existing;
        bool rewritten;
    };
    // The same image that the rig's engine is expected to write, so the cases can be derived from
    // its content: equal, one byte longer and one byte shorter. A comparison that looked only at a
    // common prefix would miss the last two.
    const FakeUpdaterImage image;
    const std::string content(reinterpret_cast<const char*>(image.bytes().data()),
                              image.bytes().size());
    const Case cases[] = {
        {"missing", std::nullopt, true},
        {"same", content, false},
        {"one byte more", content + "x", true},
        {"one byte less", content.substr(0, content.size() - 1), true},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        const auto path = rig.dir / "ZulLauncher";
        // A date a day back makes a rewrite visible: a file that was left alone still carries it,
        // while a new one has the current time. Setting the execute bit does not change the write
        // time, so the "same" case can gain the bit and still count as not rewritten.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
        if (c.existing) {
            rig.dir.write("ZulLauncher", *c.existing);
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
            fs::last_write_time(path, old);
        }
        EXPECT_EQ(rig.run(), UpdateEnd::UpToDate) << c.name;
        EXPECT_EQ(rig.dir.read("ZulLauncher"), content) << c.name;
        EXPECT_EQ(fs::last_write_time(path) == old, !c.rewritten) << c.name;
        // The right bytes without the execute bit (as left here) are made executable.
        EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none)
            << c.name;
        EXPECT_FALSE(fs::exists(rig.dir / "ZulLauncher.kelrapart")) << c.name;
        EXPECT_TRUE(rig.logLines.empty()) << c.name;
    }
}

TEST(Downloads, AFailedItemKeepsTheOldFileAndTheRunEndsIncomplete)
{
    struct Case
    {
        const char* name;
        std::function<void(EngineRig&)> arrange;
    };
    const std::string good = "new content";
    // Three ways to fail: no answer for the URL, a transfer that breaks after 6 of the 11 bytes,
    // and a complete body whose CRC does not match. All three must look the same from outside,
    // with one log line and the old file in place.
    const Case cases[] = {
        {"server error", [](EngineRig&) {}},
        {"broken transfer",
         [&](EngineRig& r) {
             r.file("/f/a", good);
             r.http.answers[EngineRig::kBase + "/f/a"].chunk = 3;
             r.http.answers[EngineRig::kBase + "/f/a"].failAfterBytes = 6;
         }},
        {"wrong content", [&](EngineRig& r) { r.file("/f/a", "tampered"); }},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        rig.dir.write("data/a.bin", "old content");
        rig.list("files.ini", EngineRig::kBase + "/f/a|data/a.bin|a=" + Crc(good) + "\n" +
                                  EngineRig::kBase + "/f/b|b.bin|b=" + Crc("bee") + "\n");
        rig.file("/f/b", "bee");
        c.arrange(rig);
        EXPECT_EQ(rig.run(), UpdateEnd::Incomplete) << c.name;
        // The old file survives because new content is collected in a .kelrapart file beside it
        // and takes its place only after the transfer and the CRC check. The part file must be
        // gone afterwards too.
        EXPECT_EQ(rig.dir.read("data/a.bin"), "old content") << c.name;
        EXPECT_EQ(rig.dir.read("b.bin"), "bee") << c.name; // the next item still came
        EXPECT_FALSE(fs::exists(rig.dir / "data/a.bin.kelrapart")) << c.name;
        EXPECT_EQ(rig.logLines, (std::vector<std::string>{
                                    "Houve uma falha na atualização do arquivo: data/a.bin"}))
            << c.name;
        const auto scripts = rig.page.scripts();
        EXPECT_FALSE(contains(scripts, kPlay)) << c.name;
        EXPECT_FALSE(contains(scripts, info(update::CompletionText("2.0.7")))) << c.name;
        // One of two items failed, hence (1, 2). This text takes the place of the completion as
        // the last page call, and kPlay is not sent even though the second file was installed.
        EXPECT_EQ(scripts.back(), info(update::IncompleteText(1, 2))) << c.name;
        EXPECT_EQ(rig.taskbar.calls.back(), "state 3") << c.name;
    }
}

TEST(Downloads, ACatalogueCrcThatIsNoNumberIsNotChecked)
{
    EngineRig rig;
    // Without an equals sign the whole text stands as the CRC. It is no number, so the downloaded
    // content is accepted as it is. The scan, however, treats such text as a mismatch and queues
    // the file even when it exists, as entry 9 of the catalogue above shows.
    rig.list("files.ini", EngineRig::kBase + "/f/a|a.bin|label without crc");
    rig.file("/f/a", "content");
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
    EXPECT_EQ(rig.dir.read("a.bin"), "content");
}

TEST(Downloads, AReplacedFileKeepsItsPermissions)
{
    EngineRig rig;
    rig.dir.write("kelra2client", "old");
    // Owner rights only, including execute. The exact comparison at the end fails both when the
    // new file loses the execute bit and when it gains rights for group or others.
    fs::permissions(rig.dir / "kelra2client", fs::perms::owner_all, fs::perm_options::replace);
    rig.list("files.ini", EngineRig::kBase + "/f/c|kelra2client|c=" + Crc("new"));
    rig.file("/f/c", "new");
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
    EXPECT_EQ(rig.dir.read("kelra2client"), "new");
    EXPECT_EQ(fs::status(rig.dir / "kelra2client").permissions(), fs::perms::owner_all);
}

TEST(Downloads, TargetThatCannotBeCreatedEndsTheSequenceAtThatItem)
{
    // "folder" names a folder of the installation: a plain file cannot be created there.
    for (const char* save : {"nofolder/a.bin", "../outside.bin", "/tmp/abs.bin", "", "folder"}) {
        EngineRig rig;
        // The folder has content, so the check at the end would notice if the engine cleared it
        // away to make room for the file.
        fs::create_directories(rig.dir / "folder" / "kept");
        rig.list("files.ini", EngineRig::kBase + "/f/a|" + std::string(save) + "|a=1\n" +
                                  EngineRig::kBase + "/f/b|b.bin|b=1\n");
        rig.file("/f/a", "A");
        rig.file("/f/b", "B");
        EXPECT_EQ(rig.run(), UpdateEnd::Stopped) << save;
        EXPECT_EQ(rig.logLines,
                  (std::vector<std::string>{"Houve uma falha na atualização do arquivo: " +
                                            std::string(save)}))
            << save;
        // The target is tried before the request goes out, so a path that cannot be written costs
        // no transfer. The item also stays at the front of the queue, and b.bin behind it is not
        // attempted.
        EXPECT_TRUE(rig.http.urls("download").empty()) << save;
        EXPECT_EQ(rig.engine->lists().FileToSave().front(), save);
        EXPECT_EQ(rig.engine->lists().FileToSave().size(), 2u);
        EXPECT_FALSE(fs::exists(rig.dir.path().parent_path() / "outside.bin"));
        EXPECT_TRUE(fs::is_directory(rig.dir / "folder" / "kept")) << save;
        // Neither item was installed: the failure status counts both, and the taskbar too
        // shows the run failed.
        const auto scripts = rig.page.scripts();
        EXPECT_FALSE(contains(scripts, kPlay)) << save;
        EXPECT_EQ(scripts.back(), info(update::IncompleteText(2, 2))) << save;
        ASSERT_FALSE(rig.taskbar.calls.empty()) << save;
        EXPECT_EQ(rig.taskbar.calls.back(), "state 3") << save;
    }
}

TEST(Downloads, ArchivesAreUnpackedIntoPackOrTheInstallationAndThenDeleted)
{
    // Whether a file is an archive depends on the URL ending in exactly ".zul", so other letter
    // case or a query behind it makes it a plain file. The save path chooses the base: one that
    // begins with "pack" unpacks into pack, which includes packages/q.bin but not Pack/r.bin.
    struct Case
    {
        const char* url;
        const char* save;
        bool archive;
        const char* base; // relative to the installation
    };
    const Case cases[] = {
        {"/f/a.zul", "data/a.bin", true, ""},
        {"/f/p.zul", "pack/p.bin", true, "pack"},
        {"/f/q.zul", "packages/q.bin", true, "pack"},
        {"/f/r.zul", "Pack/r.bin", true, ""},
        {"/f/s.ZUL", "data/s.bin", false, nullptr},
        {"/f/t.zul?x=1", "data/t.bin", false, nullptr},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        // The parent folders must come from folders.ini, because a download does not create them;
        // a missing one would end the sequence at that item.
        rig.list("folders.ini", "data\npack\npackages\nPack");
        rig.list("files.ini", EngineRig::kBase + c.url + "|" + c.save + "|x=" + Crc("zipbytes"));
        // Registers the body under the path without its query. With no '?' in the URL, find gives
        // npos and substr keeps the whole string. The URL with a query then gets a copy of that
        // answer, since the engine asks for it in full.
        rig.file(std::string(c.url).substr(0, std::string(c.url).find('?')), "zipbytes");
        if (std::string(c.url).find('?') != std::string::npos)
            rig.http.answers[EngineRig::kBase + c.url] =
                rig.http.answers[EngineRig::kBase + "/f/t.zul"];
        rig.archives.files = {{"inner/x.txt", "X"}};
        EXPECT_EQ(rig.run(), UpdateEnd::UpToDate) << c.url;
        if (c.archive) {
            ASSERT_EQ(rig.archives.calls.size(), 1u) << c.url;
            EXPECT_EQ(rig.archives.calls[0].archive, rig.dir / (std::string(c.save) + ".zuldata"));
            EXPECT_TRUE(rig.archives.calls[0].archiveExisted);
            // An empty base is compared with the plain path, because joining a path with "" adds a
            // trailing separator and the two would no longer be equal.
            EXPECT_EQ(rig.archives.calls[0].base,
                      std::string(c.base).empty() ? rig.dir.path() : rig.dir / c.base);
            // The password goes to the archive code as CP1252 bytes. There the umlaut is one byte,
            // in UTF-8 it is two, so passing on the UTF-8 text would give a different password.
            EXPECT_EQ(rig.archives.calls[0].password, Utf8ToCp1252("pässwort"));
            EXPECT_FALSE(fs::exists(rig.dir / (std::string(c.save) + ".zuldata"))) << c.url;
        } else {
            EXPECT_TRUE(rig.archives.calls.empty()) << c.url;
            EXPECT_EQ(rig.dir.read(c.save), "zipbytes") << c.url;
        }
    }
}

TEST(Downloads, ArchiveFailuresWriteTheUnpackLineAndDeleteTheArchive)
{
    EngineRig rig;
    rig.list("files.ini", EngineRig::kBase + "/f/a.zul|data.pak|x=1");
    rig.file("/f/a.zul", "zipbytes");
    rig.archives.fails = true;
    EXPECT_EQ(rig.run(), UpdateEnd::Incomplete);
    EXPECT_EQ(rig.logLines, (std::vector<std::string>{
                                "Houve uma falha ao descompactar o arquivo!: data.pak.zuldata"}));
    EXPECT_FALSE(fs::exists(rig.dir / "data.pak.zuldata"));

    // A transfer that breaks is not unpacked at all.
    EngineRig broken;
    broken.list("files.ini", EngineRig::kBase + "/f/a.zul|data.pak|x=1");
    broken.file("/f/a.zul", "zipbytes");
    // The transfer breaks after 4 of the 8 bytes. One item then writes two lines, one for the
    // transfer and one for the unpacking that could not take place, although the archive code was
    // not called.
    broken.http.answers[EngineRig::kBase + "/f/a.zul"].chunk = 2;
    broken.http.answers[EngineRig::kBase + "/f/a.zul"].failAfterBytes = 4;
    EXPECT_EQ(broken.run(), UpdateEnd::Incomplete);
    EXPECT_TRUE(broken.archives.calls.empty());
    EXPECT_EQ(broken.logLines,
              (std::vector<std::string>{
                  "Houve uma falha na atualização do arquivo: data.pak",
                  "Houve uma falha ao descompactar o arquivo!: data.pak.zuldata"}));
    EXPECT_FALSE(fs::exists(broken.dir / "data.pak.zuldata"));
}

TEST(TransferProgress, SizesThePageAndTheBarsFollow)
{
    // announced is the size the server states, which may differ from the 4000 bytes it sends, and
    // chunk sets how many bytes one event brings. Events come half a second apart, so 2000 bytes
    // each give 3.906 KB/s.
    struct Case
    {
        const char* name;
        std::int64_t announced;
        std::size_t chunk;
        std::vector<std::string> transfer; // page calls between the download's first status text and the completion
    };
    const std::string body(4000, 'z');
    // At the second event bar 1 shows the 2000 bytes of the first: 682 * 2000 / 4000 = 341, or the
    // full 682 when only 1000 were announced, since the value is capped. With no size announced it
    // stays at 0. One event of 4000 bytes gives 7.8125 KB/s, shown as 7.813, so the text rounds
    // this half up, unlike the scan bars.
    const Case cases[] = {
        {"received above the announced size",
         1000,
         2000,
         {bar(1, 0), bar(2, 0),
          info("<font color=ce5815>Baixando Arquivos 1 de 1</font> <font color=red>0.00 MB / 0.00 "
               "MB (3.906 KB/s)</font>"),
          bar(1, 682), bar(2, 0),
          info("<font color=ce5815>Baixando Arquivos 1 de 1</font> <font color=red>0.00 MB / 0.00 "
               "MB (3.906 KB/s)</font>")}},
        {"two events",
         4000,
         2000,
         {bar(1, 0), bar(2, 0),
          info("<font color=ce5815>Baixando Arquivos 1 de 1</font> <font color=red>0.00 MB / 0.00 "
               "MB (3.906 KB/s)</font>"),
          bar(1, 341), bar(2, 0),
          info("<font color=ce5815>Baixando Arquivos 1 de 1</font> <font color=red>0.00 MB / 0.00 "
               "MB (3.906 KB/s)</font>")}},
        {"no size announced",
         0,
         4000,
         {bar(1, 0), bar(2, 0),
          info("<font color=ce5815>Baixando Arquivos 1 de 1</font> <font color=red>0.00 MB / 0.00 "
               "MB (7.813 KB/s)</font>")}},
    };
    for (const auto& c : cases) {
        EngineRig rig;
        rig.list("files.ini", EngineRig::kBase + "/f/z|z.bin|x=" + Crc(body));
        rig.file("/f/z", body);
        rig.http.answers[EngineRig::kBase + "/f/z"].announced = c.announced;
        rig.http.answers[EngineRig::kBase + "/f/z"].chunk = c.chunk;
        EXPECT_EQ(rig.run(), UpdateEnd::UpToDate) << c.name;
        auto scripts = rig.page.scripts();
        const auto s4 = std::find(scripts.begin(), scripts.end(),
                                  info("<font color=ce5815>Baixando Arquivos 1 de 1...</font>"));
        ASSERT_NE(s4, scripts.end());
        // Keeps what lies between the status text of the item and the four calls of the
        // completion.
        std::vector<std::string> transfer(s4 + 1, scripts.end() - 4);
        EXPECT_EQ(transfer, c.transfer) << c.name;
    }
}

TEST(TransferProgress, EventsCloserThanTheIntervalMoveOnlyTheBars)
{
    EngineRig rig;
    // The events come at 0.5, 1.0, up to 5.0 seconds. With 1.2 seconds required between texts, two
    // steps are too short and three are enough, so events 1, 4, 7 and 10 write one; the tenth is
    // also the last.
    rig.settings.progressInterval = std::chrono::milliseconds(1200);
    const std::string body(10, 'q');
    rig.list("files.ini", EngineRig::kBase + "/f/q|q.bin|x=" + Crc(body));
    rig.file("/f/q", body);
    rig.http.answers[EngineRig::kBase + "/f/q"].chunk = 1; // ten events, 500 ms apart
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
    int transferTexts = 0;
    for (const auto& s : rig.page.scripts()) {
        // Only the text with sizes and speed has a red part, so the "1 de 1..." text at the start
        // of the item is not counted.
        if (s.find("color=red") != std::string::npos)
            ++transferTexts;
    }
    // The first event, every third one after it (1.5 s apart) and the last.
    EXPECT_EQ(transferTexts, 4);
    EXPECT_EQ(rig.engine->progressBar1().position, 100);
}

TEST(UpdatePanel, MirrorsTheQueueInOrder)
{
    EngineRig rig;
    rig.list("files.ini", EngineRig::kBase + "/f/a|a.bin|x=1\n");
    rig.file("/f/a", "A");
    // The result is left unchecked because the item leaves the queue whether or not its content is
    // accepted.
    rig.run();
    std::vector<std::string> queue;
    for (const auto& e : rig.panel.events) {
        if (e.find("FileTo") != std::string::npos)
            queue.push_back(e);
    }
    // The panel must see the same pairing as the queue: URL before path, both when the item is
    // added and when it is taken off.
    EXPECT_EQ(queue, (std::vector<std::string>{"append FileToDown " + EngineRig::kBase + "/f/a",
                                               "append FileToSave a.bin", "pop FileToDown",
                                               "pop FileToSave"}));
}
