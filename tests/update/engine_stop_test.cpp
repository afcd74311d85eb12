// The update sequence when the launcher closes: the stop request is looked at between steps
// and items, inside a transfer, an unpack and the scan; the sequence then ends quietly. And a
// scan that breaks off part-way, which must never end as up to date.
#include "EngineRig.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

using namespace kelra;
using namespace kelra::test;
using kelra::update::UpdateEnd;
namespace fs = std::filesystem;

namespace {

const std::string kPlay(update::kPlayGameStatusScript);
const std::string kScanStatus = update::ProgressInfoScript(update::kStatusScan);

bool Contains(const std::vector<std::string>& items, const std::string& wanted)
{
    return std::find(items.begin(), items.end(), wanted) != items.end();
}

bool ListAsked(const EngineRig& rig, const std::string& name)
{
    const auto lists = rig.http.urls("list");
    return std::any_of(lists.begin(), lists.end(), [&](const std::string& url) {
        return url.find("/" + name) != std::string::npos;
    });
}

// Three missing files: a plain one, an archive, another plain one.
void ServeCatalogue(EngineRig& rig)
{
    rig.list("folders.ini", "data\r\n");
    rig.list("files.ini", EngineRig::kBase + "/f/a|data/a.txt|a=" + Crc("alpha") + "\r\n" +
                              EngineRig::kBase + "/f/p.zul|data/p|p=1\r\n" + EngineRig::kBase +
                              "/f/b|data/b.txt|b=" + Crc("beta") + "\r\n");
    rig.file("/f/a", "alpha");
    rig.http.answers[EngineRig::kBase + "/f/a"].chunk = 2;
    rig.file("/f/p.zul", "zip bytes");
    rig.file("/f/b", "beta");
    rig.archives.files = {{"data/p.dat", "unpacked"}};
}

struct StopCase
{
    const char* phase;
    // True once the stop is to be seen as requested (looked at whenever the engine asks).
    std::function<bool(EngineRig&)> stopOnceTrue;
    std::string lastList;                 // the last list asked for
    std::size_t downloads;                // transfers begun
    std::vector<std::string> installed;   // files in place afterwards
    std::vector<std::string> notInstalled;
    bool archiveFails = false; // the reader gives up as the real one does when stopped
};

// Rows are named by their case in test output.
void PrintTo(const StopCase& row, std::ostream* out)
{
    *out << row.phase;
}

class StopDuringPhase : public ::testing::TestWithParam<StopCase>
{
};

TEST_P(StopDuringPhase, EndsQuietlyWhereItWas)
{
    const StopCase& c = GetParam();
    EngineRig rig;
    ServeCatalogue(rig);
    rig.archives.fails = c.archiveFails;
    rig.settings.scanThreads = 1;
    rig.settings.stopRequested = [&rig, &c] { return c.stopOnceTrue(rig); };

    EXPECT_EQ(rig.run(), UpdateEnd::Stopped);
    EXPECT_EQ(rig.engine->state().StopReason, "the launcher is closing");
    // What the close cut off is not reported, and the run is neither complete nor failed.
    EXPECT_TRUE(rig.logLines.empty()) << rig.logLines.front();
    const auto scripts = rig.page.scripts();
    EXPECT_FALSE(Contains(scripts, kPlay));
    EXPECT_FALSE(Contains(scripts, update::ProgressInfoScript(update::UncheckedText())));

    const auto lists = rig.http.urls("list");
    ASSERT_FALSE(lists.empty());
    EXPECT_NE(lists.back().find("/" + c.lastList), std::string::npos) << lists.back();
    EXPECT_EQ(rig.http.urls("download").size(), c.downloads);
    for (const auto& name : c.installed)
        EXPECT_TRUE(fs::exists(rig.dir / name)) << name;
    for (const auto& name : c.notInstalled)
        EXPECT_FALSE(fs::exists(rig.dir / name)) << name;
    // Nothing half-done stays behind under a name of its own.
    for (const auto& entry : fs::recursive_directory_iterator(rig.dir.path())) {
        const auto name = entry.path().filename().string();
        EXPECT_EQ(name.find(std::string(update::kPartialSuffix)), std::string::npos) << name;
        EXPECT_EQ(name.find(std::string(update::kArchiveFileSuffix)), std::string::npos) << name;
    }
}

const std::vector<std::string> kNone;
const std::vector<std::string> kAll{"data/a.txt", "data/p.dat", "data/b.txt"};

INSTANTIATE_TEST_SUITE_P(
    Phases, StopDuringPhase,
    ::testing::Values(
        StopCase{"ServerSwitch", [](EngineRig& r) { return ListAsked(r, "active.ini"); },
                 "active.ini", 0, kNone, kAll, false},
        StopCase{"LauncherSelfCheck", [](EngineRig& r) { return ListAsked(r, "zullauncher.ini"); },
                 "zullauncher.ini", 0, kNone, kAll, false},
        StopCase{"FolderList", [](EngineRig& r) { return ListAsked(r, "folders.ini"); },
                 "folders.ini", 0, kNone, kAll, false},
        StopCase{"FileList", [](EngineRig& r) { return ListAsked(r, "files.ini"); }, "files.ini",
                 0, kNone, kAll, false},
        StopCase{"Scan", [](EngineRig& r) { return Contains(r.page.scripts(), kScanStatus); },
                 "files.ini", 0, kNone, kAll, false},
        StopCase{"InsideATransfer",
                 [](EngineRig& r) { return !r.http.urls("download").empty(); }, "files.ini", 1,
                 kNone, kAll, false},
        StopCase{"BetweenItems",
                 [](EngineRig& r) { return Contains(r.panel.events, "pop FileToDown"); },
                 "files.ini", 1, {"data/a.txt"}, {"data/p.dat", "data/b.txt"}, false},
        StopCase{"InsideAnUnpack", [](EngineRig& r) { return !r.archives.calls.empty(); },
                 "files.ini", 2, {"data/a.txt"}, {"data/p.dat", "data/b.txt"}, true}),
    [](const auto& row) { return std::string(row.param.phase); });

TEST(StopRequest, NeverRaisedChangesNothing)
{
    EngineRig rig;
    ServeCatalogue(rig);
    rig.settings.stopRequested = [] { return false; };
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
    EXPECT_EQ(rig.http.urls("download").size(), 3u);
    EXPECT_TRUE(rig.logLines.empty());
}

TEST(BrokenScan, AnUnexpectedFailurePartWayIsAFailedCheck)
{
    // The page refuses the scan's bar for the second of three entries: the scan breaks off
    // there. What it queued before is still downloaded, but the run is not up to date.
    EngineRig rig;
    ServeCatalogue(rig);
    rig.settings.scanThreads = 2;
    rig.page.failOn = update::ProgressSizeScript(1, update::PageBarValue(2, 3));

    EXPECT_EQ(rig.run(), UpdateEnd::Incomplete);
    EXPECT_EQ(rig.logLines, std::vector<std::string>{update::CheckFailureLine(8)});
    EXPECT_EQ(rig.engine->state().FailedChecks, 1);
    EXPECT_EQ(rig.http.urls("download").size(), 1u); // the entry queued before the break
    const auto scripts = rig.page.scripts();
    EXPECT_FALSE(Contains(scripts, kPlay));
    EXPECT_TRUE(Contains(scripts, update::ProgressInfoScript(update::UncheckedText())));
    EXPECT_TRUE(Contains(rig.taskbar.calls, "state " + std::to_string(tsError)));
}

} // namespace
