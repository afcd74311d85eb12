// Downloads ahead against a real server and real archives: a run with several transfers at once
// shows the page, writes the log and leaves the installation exactly as a run with one transfer
// at a time, also when an item in the middle of the queue fails; and a run cut off while items
// transfer ahead leaves nothing of them behind.
#include "ArchiveTools.h"
#include "ScenarioRig.h"
#include "kelra/common/Text.h"
#include "kelra/core/update/StatusTexts.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>

using namespace kelra;
using namespace kelra::test;
using kelra::update::UpdateEnd;
namespace fs = std::filesystem;

namespace {

// Small enough that each body reaches the client in one piece, so the page calls of a run do
// not depend on how the bytes happened to be split.
std::string Body(const std::string& name, std::size_t size)
{
    std::string body = GeneratedBody(static_cast<std::int64_t>(size));
    for (std::size_t i = 0; i < name.size() && i < body.size(); ++i)
        body[i] = name[i];
    return body;
}

// A release on the update server: plain files, one-entry archives (as the publishing tool
// makes them, a few into "pack"), and what a row of the table does to it.
struct Release
{
    int plainFiles = 0;
    int archives = 0;
    // Changes the catalogue lines and routes once they are made: a fault in the middle.
    std::function<void(ScenarioRig&, std::vector<std::string>& lines, const fs::path& work)> fault;
};

// Archive i is the same in every release: made once for the whole program.
const fs::path& ArchiveFolder()
{
    static const TempDir folder;
    return folder.path();
}

void Publish(ScenarioRig& rig, const Release& release, const fs::path& work)
{
    std::vector<std::string> lines;
    for (int i = 0; i < std::max(release.plainFiles, release.archives); ++i) {
        if (i < release.plainFiles) {
            const std::string name = "data/file" + std::to_string(i) + ".bin";
            const std::string body = Body(name, 100 + static_cast<std::size_t>(i) * 397);
            const fs::path file = work / ("plain" + std::to_string(i));
            WriteFile(file, body);
            rig.server.route("/f/" + name, HttpResponse::fromFile(file));
            lines.push_back(rig.server.url("/f/" + name) + "|" + name + "|x=" + Crc(body));
        }
        if (i < release.archives) {
            const bool intoPack = i % 4 == 3;
            const std::string entry = (intoPack ? "sfx/s" : "maps/m") + std::to_string(i) + ".dat";
            const std::string save = intoPack ? "pack/" + entry : entry;
            const std::string body = Body(save, 300 + static_cast<std::size_t>(i) * 211);
            const fs::path zip = ArchiveFolder() / ("a" + std::to_string(i) + ".zip");
            if (!fs::exists(zip)) {
                const fs::path tree = work / ("tree" + std::to_string(i));
                WriteFile((fs::create_directories((tree / entry).parent_path()), tree / entry),
                          body);
                MakeZip(ZipKind::InfoZipTraditional, tree, zip, Utf8ToCp1252(rig.kPassword));
            }
            rig.server.route("/z/" + save + ".zul", HttpResponse::fromFile(zip));
            lines.push_back(rig.server.url("/z/" + save + ".zul") + "|" + save + "|x=" + Crc(body));
        }
    }
    if (release.fault)
        release.fault(rig, lines, work);
    std::string catalogue;
    for (const auto& line : lines)
        catalogue += line + "\r\n";
    rig.list("folders.ini", "data\r\nmaps\r\npack\r\npack/sfx");
    rig.list("files.ini", catalogue);
}

struct Outcome
{
    UpdateEnd end = UpdateEnd::NotRun;
    std::vector<std::string> page;
    std::vector<std::string> log;
    std::vector<std::string> taskbar;
    std::map<std::string, std::string> tree;
};

Outcome Install(const Release& release, unsigned parallel)
{
    ScenarioRig rig;
    TempDir work;
    // An older copy of a file an archive brings, read-only as the archive's entry will be.
    rig.dir.write("maps/m0.dat", "old map");
    fs::permissions(rig.dir / "maps/m0.dat", fs::perms::owner_read, fs::perm_options::replace);
    Publish(rig, release, work.path());
    rig.settings.parallelDownloads = parallel;
    Outcome out;
    out.end = rig.run();
    out.page = rig.page.scripts();
    out.log = rig.logLines;
    out.taskbar = rig.taskbar.calls;
    out.tree = rig.dir.snapshot();
    return out;
}

// A file or folder a transfer, a staged file or an unpack ahead of its turn could leave.
bool IsLeftOver(const std::string& path)
{
    for (const std::string_view mark : {".kelrapart", ".zuldata", ".kelrastaging", ".kelra-part",
                                       ".kelraresume"}) {
        if (path.find(mark) != std::string::npos)
            return true;
    }
    return false;
}

void ExpectSameOutcome(const Outcome& one, const Outcome& many, const std::string& row)
{
    EXPECT_EQ(update::UpdateEndName(many.end), update::UpdateEndName(one.end)) << row;
    EXPECT_EQ(many.page, one.page) << row;
    EXPECT_EQ(many.log, one.log) << row;
    EXPECT_EQ(many.taskbar, one.taskbar) << row;
    EXPECT_EQ(many.tree, one.tree) << row;
    for (const auto& [path, content] : many.tree)
        EXPECT_FALSE(IsLeftOver(path)) << row << ": " << path;
}

// Replaces line `index` of the catalogue (counted from 0) through `change`.
template <class Change> auto AtLine(std::size_t index, Change change)
{
    return [index, change](ScenarioRig& rig, std::vector<std::string>& lines,
                           const fs::path& work) { change(rig, lines[index], work); };
}

} // namespace

TEST(ScenarioAhead, SeveralTransfersAtOnceShowAndInstallWhatOneAtATimeDoes)
{
    struct Row
    {
        const char* name;
        Release release;
        UpdateEnd end;
    };
    const auto urlPath = [](const std::string& line) {
        const auto start = line.find("/", line.find("//") + 2);
        return line.substr(start, line.find('|') - start);
    };
    const Row rows[] = {
        {"plain files and archives", {12, 8, nullptr}, UpdateEnd::UpToDate},
        {"many one-entry archives", {0, 24, nullptr}, UpdateEnd::UpToDate},
        {"a file the server does not have",
         {10, 6, AtLine(5, [&](ScenarioRig& rig, std::string& line, const fs::path&) {
              rig.server.removeRoute(urlPath(line));
          })},
         UpdateEnd::Incomplete},
        {"a damaged archive",
         {10, 6, AtLine(7, [&](ScenarioRig& rig, std::string& line, const fs::path&) {
              rig.server.route(urlPath(line), HttpResponse::text("PK\x03\x04 not a zip at all"));
          })},
         UpdateEnd::Incomplete},
        {"a file whose bytes do not match the catalogue",
         {10, 6, AtLine(4, [&](ScenarioRig& rig, std::string& line, const fs::path&) {
              rig.server.route(urlPath(line), HttpResponse::text("other bytes"));
          })},
         UpdateEnd::Incomplete},
        {"a connection broken part-way",
         {10, 6, AtLine(6, [&](ScenarioRig& rig, std::string& line, const fs::path& work) {
              rig.server.route(urlPath(line),
                               HttpResponse::fromFile(work / "plain3").resetAfter(50));
          })},
         UpdateEnd::Incomplete},
        {"a target whose folder is missing stops the run there",
         {10, 6, AtLine(2, [&](ScenarioRig&, std::string& line, const fs::path&) {
              line.replace(line.find("|data/") + 1, 5, "nowhere/");
          })},
         UpdateEnd::Stopped},
        {"the same file twice in the catalogue",
         {10, 6, [](ScenarioRig&, std::vector<std::string>& lines, const fs::path&) {
              // The later line's bytes under the earlier line's name: they must land last.
              const auto field = [](const std::string& line, int n) {
                  std::size_t start = 0;
                  for (int i = 0; i < n; ++i)
                      start = line.find('|', start) + 1;
                  return line.substr(start, line.find('|', start) - start);
              };
              lines[6] = field(lines[6], 0) + "|" + field(lines[4], 1) + "|" + field(lines[6], 2);
          }},
         UpdateEnd::UpToDate},
    };
    for (const auto& row : rows) {
        const Outcome one = Install(row.release, 1);
        EXPECT_EQ(update::UpdateEndName(one.end), update::UpdateEndName(row.end)) << row.name;
        for (const unsigned parallel : {4u, 16u})
            ExpectSameOutcome(one, Install(row.release, parallel),
                              std::string(row.name) + ", " + std::to_string(parallel) + " at once");
    }
}

TEST(ScenarioAhead, AClosedLauncherLeavesNothingOfTheItemsAhead)
{
    ScenarioRig rig;
    TempDir work;
    Publish(rig, {8, 4, nullptr}, work.path());
    std::atomic<bool> closing{false};
    // The third item never finishes; the close comes once an item after it is on its way.
    rig.server.route("/f/data/file1.bin", HttpResponse::generated(4096).stallAfter(10));
    rig.server.route("/f/data/file2.bin", [&](const RecordedRequest&) {
        closing = true;
        return HttpResponse::generated(4096);
    });
    rig.settings.parallelDownloads = 4;
    rig.settings.stopRequested = [&] { return closing.load(); };
    EXPECT_EQ(rig.run(), UpdateEnd::Stopped);
    EXPECT_EQ(rig.engine->state().StopReason, "the launcher is closing");
    EXPECT_TRUE(rig.logLines.empty());
    for (const auto& [path, content] : rig.dir.snapshot())
        EXPECT_FALSE(IsLeftOver(path)) << path;
    // The item cut off and those after it stay queued for the next run.
    EXPECT_GE(rig.engine->lists().Queue.size(), 10u);
}

TEST(ScenarioAhead, ItemsFarBeyondTheTransfersAtOnceArriveWhileTheFrontOneWaits)
{
    ScenarioRig rig;
    TempDir work;
    Publish(rig, {4, 12, nullptr}, work.path());
    std::atomic<bool> closing{false};
    // The first item never finishes; the close comes once the last of the 16 items, far
    // beyond the 2 transfers at once, is asked for: the workers went on past the front.
    rig.server.route("/f/data/file0.bin", HttpResponse::generated(4096).stallAfter(10));
    rig.server.route("/z/pack/sfx/s11.dat.zul", [&](const RecordedRequest&) {
        closing = true;
        return HttpResponse::fromFile(ArchiveFolder() / "a11.zip");
    });
    rig.settings.parallelDownloads = 2;
    rig.settings.stopRequested = [&] { return closing.load(); };
    EXPECT_EQ(rig.run(), UpdateEnd::Stopped);
    EXPECT_EQ(rig.engine->state().StopReason, "the launcher is closing");
    EXPECT_TRUE(rig.logLines.empty());
    for (const auto& [path, content] : rig.dir.snapshot())
        EXPECT_FALSE(IsLeftOver(path)) << path;
    // Nothing after the front item is installed out of turn.
    EXPECT_EQ(rig.engine->lists().Queue.size(), 16u);
}
