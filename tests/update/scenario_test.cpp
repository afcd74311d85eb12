// The update sequence against a real HTTP server on loopback, with the real HTTP client and
// archive reader: list formats, page calls, end states, and archives (faults of the server
// and the disk are in scenario_faults_test.cpp).
#include "ArchiveTools.h"
#include "ScenarioRig.h"
#include "kelra/common/Text.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace kelra;
using namespace kelra::test;
using kelra::update::UpdateEnd;
namespace fs = std::filesystem;

namespace {

// Expected calls are built with the same script builders the engine code offers, so the scenario
// tests pin the order and arguments of calls, while the exact script text is pinned in
// texts_test.cpp.
std::string info(std::string_view text)
{
    return update::ProgressInfoScript(text);
}
// The first argument picks the page's bar, 1 or 2, and the second is its filled length, where 682
// is a full bar and 0 an empty one.
std::string bar(int b, int v)
{
    return update::ProgressSizeScript(b, v);
}

// Matches a whole script exactly; a script that merely contains the text does not count.
bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Held as a std::string so that it fits into the expected vectors and into contains(). A run that
// ends UpToDate sends it last, and the stopped and incomplete runs below check that it is absent.
const std::string kPlay(update::kPlayGameStatusScript);

} // namespace

// --- list formats -----------------------------------------------------------------------

TEST(ScenarioLists, CatalogueLinesSplitIntoUrlLocalPathAndCrc)
{
    // Each row gives one raw line and the three fields expected from it. The URL is what stands
    // before the first bar, the local path what stands between the first and the last bar, and the
    // CRC what follows the equals sign.
    struct Case
    {
        const char* line;
        const char* url;
        const char* local;
        const char* crc;
    };
    // The odd rows fix the fallbacks. URL and CRC lose their outer blanks but the local path keeps
    // them, so " data/a " stays as it is. With a single bar the path is empty; with no bar the URL
    // is empty and the path is the whole line. Without an equals sign the CRC is the whole line,
    // and a leading zero as in 0123 survives.
    const Case cases[] = {
        {"http://h/a.pak|data/a.pak|a.pak=123", "http://h/a.pak", "data/a.pak", "123"},
        {" http://h/a | data/a | lbl = 77 ", "http://h/a", " data/a ", "77"},
        {"http://h/a|mid|dle|lbl=5", "http://h/a", "mid|dle", "5"},
        {"http://h/a|only-one-bar=5", "http://h/a", "", "5"},
        {"no bars at all=9", "", "no bars at all=9", "9"},
        {"http://h/a|data/a|no equals", "http://h/a", "data/a", "http://h/a|data/a|no equals"},
        {"", "", "", ""},
        {"u|p|l=0123", "u", "p", "0123"},
    };
    // Every row ends in a line break, so the empty row becomes an empty line in the middle of the
    // body. It must still produce an entry with empty fields, or the rows after it would shift
    // against their expected values.
    std::string body;
    for (const auto& c : cases)
        body += std::string(c.line) + "\r\n";
    ScenarioRig rig;
    rig.system.windows = {"Vardo2 - Quintor"}; // nothing is downloaded; the lists stay
    rig.list("files.ini", body);
    EXPECT_EQ(rig.run(), UpdateEnd::Stopped);
    const auto& lists = rig.engine->lists();
    // Fatal on a mismatch, because the loop below uses the row number as an index into the parsed
    // lists.
    ASSERT_EQ(lists.ListCache.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(lists.ListCache[i], cases[i].line);
        EXPECT_EQ(lists.ListFiles[i], cases[i].url) << cases[i].line;
        EXPECT_EQ(lists.LocalSave[i], cases[i].local) << cases[i].line;
        EXPECT_EQ(lists.CheckSum[i], cases[i].crc) << cases[i].line;
    }
}

TEST(ScenarioLists, LineBreaksOfEveryKindAndABodyInWindows1252)
{
    ScenarioRig rig;
    rig.system.windows = {"Vardo2 - Quintor"};
    // A lone CR, a lone LF and a CRLF pair each end one line. The two pairs after c therefore give
    // one empty entry, and the LF after d ends that line without adding another.
    rig.list("folders.ini", "a\rb\nc\r\n\r\nd\n");
    // Byte E9 is é in Windows-1252 and is not valid UTF-8 on its own, so the expected UTF-8 name
    // appears only if the body is converted. The hex escape ends at the dot, which is not a hex
    // digit.
    rig.list("files.ini", "u|caf\xe9.txt|x=1\n");
    rig.run();
    EXPECT_EQ(rig.engine->lists().ListFolders, (std::vector<std::string>{"a", "b", "c", "", "d"}));
    EXPECT_EQ(rig.engine->lists().LocalSave, (std::vector<std::string>{"café.txt"}));
    // The empty entry is left out here because it names no folder of its own.
    for (const char* f : {"a", "b", "c", "d"})
        EXPECT_TRUE(fs::is_directory(rig.dir / f)) << f;
}

TEST(ScenarioLists, ServerSwitchBodies)
{
    // The body is compared as it arrives, without trimming: just the single character 1 switches
    // the update on, and even a line break after it or a blank before it counts as off.
    struct Case
    {
        const char* body;
        bool active;
    };
    for (const Case c : {Case{"1", true}, Case{"1\r\n", false}, Case{" 1", false}, Case{"", false},
                         Case{"0", false}}) {
        ScenarioRig rig;
        rig.list("active.ini", c.body);
        EXPECT_EQ(rig.run(), c.active ? UpdateEnd::UpToDate : UpdateEnd::Stopped) << c.body;
        // An active run with nothing to download makes five requests. An inactive one ends after
        // the first, so no other list is fetched once the switch is off.
        EXPECT_EQ(rig.server.requests().size(), c.active ? 5u : 1u) << c.body;
        // A switched-off server is a normal outcome and leaves no line in the log.
        EXPECT_TRUE(rig.logLines.empty());
    }
}

TEST(ScenarioLists, LauncherListFieldsAreTrimmed)
{
    ScenarioRig rig;
    // The CRC given is that of the rig's own launcher content, so the launcher is current if the
    // fields are trimmed. A CRC with its blanks and line break left on would not compare equal,
    // and the launcher would be fetched into temp.data, which the checks below rule out.
    rig.list("zullauncher.ini", "  " + rig.server.url("/dl/new") + "  |  " +
                                    Crc(ScenarioRig::kLauncherContent) + " \r\n");
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
    EXPECT_TRUE(rig.downloadPaths().empty());
    EXPECT_FALSE(fs::exists(rig.dir / "temp.data"));
}

TEST(ScenarioLists, GameVersionInTheCompletionText)
{
    // A missing body removes the route, so that request fails and the version shown is empty. That
    // differs from a list that arrives without a usable version, where 2.0.0 is shown.
    struct Case
    {
        std::optional<std::string> body;
        const char* shown;
    };
    // The value is trimmed, and V is accepted as a key as well as Version, but lower-case version
    // is not. The quote in the last row reaches the completion text unchanged; escaping happens
    // when the script is built.
    const Case cases[] = {
        {"Version=2.1.3", "2.1.3"},
        {"Version=  2.1.3 \r\n", "2.1.3"},
        {"V=", "2.0.0"},
        {"version=9.9", "2.0.0"},
        {"", "2.0.0"},
        {std::nullopt, ""},
        {"V=2\"x", "2\"x"},
    };
    for (const auto& c : cases) {
        ScenarioRig rig;
        if (c.body)
            rig.list("current_version.ini", *c.body);
        else
            rig.server.removeRoute(ScenarioRig::listPath("current_version.ini"));
        EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
        const auto scripts = rig.page.scripts();
        // Needed before the subtraction below: the size is unsigned, so with fewer than two
        // scripts the index would wrap to a huge number.
        ASSERT_GE(scripts.size(), 2u);
        // The completion text is the last but one call, since the script that enables the play
        // button follows it.
        EXPECT_EQ(scripts[scripts.size() - 2], info(update::CompletionText(c.shown))) << c.shown;
    }
}

TEST(ScenarioLists, EveryRequestCarriesItsHeadersOnTheWireAndListsTheStamp)
{
    // Both settings of the switch are run, because it may change the list requests but not the
    // download request.
    for (const bool userAgent : {true, false}) {
        SCOPED_TRACE(userAgent);
        ScenarioRig rig;
        // A fixed stamp makes the query of each list request predictable.
        rig.settings.requestStamp = "01022027030405";
        rig.settings.sendBrowserUserAgent = userAgent;
        // The file is absent from the folder, so the run has exactly one download whose headers
        // can be compared with those of the lists.
        rig.list("files.ini", rig.server.url("/f/a") + "|a.bin|x=" + Crc("A"));
        rig.server.route("/f/a", HttpResponse::text("A"));
        EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
        ASSERT_EQ(rig.downloadPaths(), std::vector<std::string>{"/f/a"});
        for (const auto& r : rig.server.requests()) {
            EXPECT_EQ(r.header("Pragma"), "no-cache") << r.target;
            EXPECT_EQ(r.header("Cache-Control"), "no-cache") << r.target;
            // No range is asked for, so a file is fetched whole.
            EXPECT_EQ(r.headerCount("Range"), 0u) << r.target;
            EXPECT_EQ(r.headerCount("Cookie"), 0u) << r.target;
            // The folder prefix separates the two kinds of request. Lists carry the stamp as a
            // query; whatever is left must be the one download, whose target has none.
            if (r.path.starts_with(kListFolder)) {
                EXPECT_TRUE(r.target.ends_with("?v=01022027030405")) << r.target;
                EXPECT_EQ(r.headerCount("User-Agent"), userAgent ? 1u : 0u) << r.target;
                if (userAgent) {
                    EXPECT_EQ(r.header("User-Agent"), kBrowserUserAgent) << r.target;
                }
            } else {
                // The download client's own Accept and user agent, whatever the build says.
                EXPECT_EQ(r.target, "/f/a");
                EXPECT_EQ(r.headerCount("Accept"), 1u);
                EXPECT_EQ(r.header("Accept"), kDownloadAccept);
                EXPECT_EQ(r.headerCount("User-Agent"), 1u);
                EXPECT_EQ(r.header("User-Agent"), kBrowserUserAgent);
            }
        }
    }
}

// --- page calls and end states ----------------------------------------------------------

TEST(ScenarioRuns, PageCallsOfARunWithoutDownloads)
{
    ScenarioRig rig;
    // The content matches the CRC listed below, so the scan finds nothing to fetch and the
    // download calls stay out of the expected sequence.
    rig.dir.write("data/a.bin", "alpha");
    rig.list("folders.ini", "data\r\n");
    rig.list("files.ini", rig.server.url("/f/a") + "|data/a.bin|a=" + Crc("alpha") + "\r\n");
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
    // The whole sequence is compared, so an extra, missing or reordered call fails. Bar 2 shows
    // the stages: 33 and 66 percent of 682 round to 225 and 450, and the third stage fills it. Bar
    // 1 fills and empties within a stage. Both are set full before the completion text. The
    // version 2.0.7 comes from the rig's default list.
    const std::vector<std::string> expected = {
        bar(1, 682),
        bar(2, 225),
        info(update::kStatusFolders),
        bar(1, 0),
        bar(1, 682),
        bar(2, 450),
        info(update::kStatusFileList),
        bar(1, 0),
        bar(2, 682),
        info(update::kStatusScan),
        bar(1, 682),
        bar(2, 0),
        bar(1, 682),
        bar(2, 682),
        info(update::CompletionText("2.0.7")),
        kPlay,
    };
    EXPECT_EQ(rig.page.scripts(), expected);
    EXPECT_TRUE(rig.downloadPaths().empty());
    EXPECT_EQ(rig.taskbar.calls, (std::vector<std::string>{"state 2", "progress 100/100"}));
}

TEST(ScenarioRuns, PageCallsOfARunWithTwoDownloads)
{
    ScenarioRig rig;
    // Neither file exists locally, so both are queued, in list order.
    rig.list("files.ini", rig.server.url("/f/one") + "|one.txt|1=" + Crc("first") + "\r\n" +
                              rig.server.url("/f/two") + "|two.txt|2=" + Crc("second") + "\r\n");
    rig.server.route("/f/one", HttpResponse::text("first"));
    rig.server.route("/f/two", HttpResponse::text("second"));
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
    // Bar 1 moves per file during the scan: one of two is 341, two of two is 682. While
    // downloading, bar 2 counts finished files, so it stands at 0 before the first and at 341
    // before the second. The bodies are 5 and 6 bytes long, which print as 0.00 MB.
    const std::vector<std::string> expected = {
        bar(1, 682),
        bar(2, 225),
        info(update::kStatusFolders),
        bar(1, 0),
        bar(1, 682),
        bar(2, 450),
        info(update::kStatusFileList),
        bar(1, 0),
        bar(2, 682),
        info(update::kStatusScan),
        bar(1, 341),
        bar(1, 682),
        bar(2, 0),
        info("<font color=ce5815>Baixando Arquivos 1 de 2...</font>"),
        bar(1, 0),
        bar(2, 0),
        info("<font color=ce5815>Baixando Arquivos 1 de 2</font> <font color=red>0.00 MB / 0.00 MB "
             "(0.000 KB/s)</font>"),
        info("<font color=ce5815>Baixando Arquivos 2 de 2...</font>"),
        bar(1, 0),
        bar(2, 341),
        info("<font color=ce5815>Baixando Arquivos 2 de 2</font> <font color=red>0.00 MB / 0.00 MB "
             "(0.000 KB/s)</font>"),
        bar(1, 682),
        bar(2, 682),
        info(update::CompletionText("2.0.7")),
        kPlay,
    };
    EXPECT_EQ(rig.page.scripts(), expected);
    EXPECT_EQ(rig.dir.read("one.txt"), "first");
    EXPECT_EQ(rig.dir.read("two.txt"), "second");
    EXPECT_EQ(rig.downloadPaths(), (std::vector<std::string>{"/f/one", "/f/two"}));
    // The taskbar gives each file 100 units, so two files make a total of 200: the first ends at
    // 100/200 and the second at 200/200. The closing 100/100 is the same call a run without
    // downloads makes.
    EXPECT_EQ(rig.taskbar.calls,
              (std::vector<std::string>{"state 2", "progress 100/200", "state 2",
                                        "progress 200/200", "state 2", "progress 100/100"}));
}

TEST(ScenarioRuns, LauncherOutOfDateIsTheOnlyItemAndHandsOver)
{
    ScenarioRig rig;
    // Its CRC differs from that of the rig's launcher, which marks the launcher as out of date.
    const std::string newLauncher = GeneratedBody(300000);
    rig.list("zullauncher.ini", rig.server.url("/dl/kelra2launcher") + "|" + Crc(newLauncher));
    rig.server.route("/dl/kelra2launcher", HttpResponse::text(newLauncher));
    // These lists hold work as well, including a stale file. The checks below show that none of it
    // is done while the launcher itself has to be replaced.
    rig.list("folders.ini", "data\r\nmaps");
    rig.list("files.ini", rig.server.url("/f/a") + "|data/a.bin|a=1");
    rig.dir.write("data/a.bin", "stale");
    const auto before = rig.dir.snapshot();

    EXPECT_TRUE(rig.runUntilTerminated());
    EXPECT_EQ(rig.engine->end(), UpdateEnd::LauncherReplaced);
    EXPECT_EQ(rig.downloadPaths(), (std::vector<std::string>{"/dl/kelra2launcher"}));
    EXPECT_EQ(rig.dir.read("temp.data"), newLauncher);
    auto after = rig.dir.snapshot();
    // The downloaded launcher is the one change allowed in the folder, so it is taken out before
    // the two states are compared. The installed launcher is therefore not overwritten by this run
    // either.
    after.erase("temp.data");
    EXPECT_EQ(after, before);
    ASSERT_EQ(rig.system.runs.size(), 1u);
    // The hand-over starts the launcher from the installation folder, elevated and with --update,
    // and then this process is ended once.
    EXPECT_EQ(rig.system.runs[0].file, rig.dir / "ZulLauncher");
    EXPECT_EQ(rig.system.runs[0].parameters, "--update");
    EXPECT_EQ(rig.system.runs[0].options, static_cast<unsigned>(roElevate));
    EXPECT_EQ(rig.system.terminations, 1);
    // The count reads 1 of 1 although files.ini has a stale file too, so the launcher is queued
    // alone.
    EXPECT_TRUE(contains(rig.page.scripts(),
                         info("<font color=ce5815>Baixando Arquivos 1 de 1...</font>")));
    EXPECT_TRUE(rig.logLines.empty());
}

TEST(ScenarioRuns, OpenGameWindowStopsBeforeTheFirstDownload)
{
    ScenarioRig rig;
    rig.system.windows = {"Vardo2 - Quintor"};
    rig.list("files.ini", rig.server.url("/f/a") + "|a.bin|a=" + Crc("A"));
    // The file is really on offer, so an empty list of downloads shows that the open window
    // stopped the run and not a failed request.
    rig.server.route("/f/a", HttpResponse::text("A"));
    const auto before = rig.dir.snapshot();
    EXPECT_EQ(rig.run(), UpdateEnd::Stopped);
    EXPECT_TRUE(rig.downloadPaths().empty());
    EXPECT_EQ(rig.dir.snapshot(), before);
    EXPECT_FALSE(contains(rig.page.scripts(), kPlay));
}

// --- archives ---------------------------------------------------------------------------

namespace {

// A tree with nested folders, a read-only file and a non-ASCII name. Info-ZIP stores names
// as the bytes it finds on disk, unflagged, which readers take as code page 437 (what the
// archives' makers used); 7-Zip stores UTF-8 and flags it.
void MakeTree(ZipKind kind, const fs::path& tree)
{
    // The inner parentheses make the comma an operator: the folders are created first, that result
    // is dropped, and the path is what WriteFile receives. The later files under maps rely on this
    // folder.
    WriteFile((fs::create_directories(tree / "maps/deep/er"), tree / "maps/deep/er/level.map"),
              "level data");
    WriteFile(tree / "readme.txt", "read me");
    // In code page 437 byte 82 is é and byte A4 is ñ, so both spellings must end up on disk as the
    // same UTF-8 name after unpacking.
    WriteFile(
        tree / (kind == ZipKind::InfoZipTraditional ? "maps/Caf\x82 \xa4.txt" : "maps/Café ñ.txt"),
        "non-ascii");
    WriteFile(tree / "maps/locked.cfg", "read only");
    // Set after the content is written, since a file without write permission could not be filled
    // by an ordinary user. Replacing the mode drops every write bit, and the archive then records
    // it.
    fs::permissions(tree / "maps/locked.cfg",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
}

} // namespace

TEST(ScenarioArchives, ArchivesFromBothToolsInstallEveryEntry)
{
    // The password is kept in UTF-8 for the settings, while the archive is made with its
    // Windows-1252 bytes. The rows with accented letters thus open only if the run converts it.
    struct Case
    {
        ZipKind kind;
        const char* password; // UTF-8
        const char* save;
        const char* base;
    };
    // In the last row the archive is saved under packages but its entries are expected under pack,
    // a folder that folders.ini does not list.
    const Case cases[] = {
        {ZipKind::InfoZipTraditional, "Senha-Çoração!2", "game.pak", ""},
        {ZipKind::SevenZipAes, "plain-ascii-password", "game.pak", ""},
        {ZipKind::InfoZipTraditional, "Senha-Çoração!2", "packages/sound.pak", "pack"},
    };
    for (const auto& c : cases) {
        ScenarioRig rig;
        TempDir work;
        MakeTree(c.kind, work / "tree");
        MakeZip(c.kind, work / "tree", work / "game.zip", Utf8ToCp1252(c.password));
        rig.settings.archivePassword = c.password;
        // Older copies are put in place so that unpacking has to overwrite them. In the last row
        // only the old readme lies under the folder that is unpacked into.
        rig.dir.write("maps/deep/er/level.map", "old level");
        rig.dir.write(std::string(c.base) + (std::string(c.base).empty() ? "" : "/") + "readme.txt",
                      "old readme");
        rig.list("folders.ini", "maps\r\npackages");
        rig.list("files.ini", rig.server.url("/f/game.zul") + "|" + c.save + "|g=1\r\n");
        rig.server.route("/f/game.zul", HttpResponse::fromFile(work / "game.zip"));
        EXPECT_EQ(rig.run(), UpdateEnd::UpToDate) << c.save;
        EXPECT_TRUE(rig.logLines.empty()) << (rig.logLines.empty() ? "" : rig.logLines[0]);
        const fs::path base = std::string(c.base).empty() ? rig.dir.path() : rig.dir / c.base;
        EXPECT_EQ(ReadFile(base / "maps/deep/er/level.map"), "level data");
        EXPECT_EQ(ReadFile(base / "readme.txt"), "read me");
        EXPECT_EQ(ReadFile(base / "maps/Café ñ.txt"), "non-ascii");
        EXPECT_EQ(ReadFile(base / "maps/locked.cfg"), "read only");
        // The read-only mode must come through from the archive, so the owner's write bit is
        // looked at by itself.
        EXPECT_EQ(fs::status(base / "maps/locked.cfg").permissions() & fs::perms::owner_write,
                  fs::perms::none);
        // The download is held under the save name plus .zuldata while it is unpacked, and must be
        // gone afterwards.
        EXPECT_FALSE(fs::exists(rig.dir / (std::string(c.save) + ".zuldata")));
    }
}

TEST(ScenarioArchives, ABadArchiveLeavesTheInstallationAsItWas)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path& tree, const fs::path& zip)> make;
    };
    const Case cases[] = {
        {"damaged",
         [](const fs::path& tree, const fs::path& zip) {
             MakeZip(ZipKind::InfoZipTraditional, tree, zip, Utf8ToCp1252(ScenarioRig::kPassword));
             // A zip keeps its directory at the end of the file, so the first half alone has
             // entries but no directory.
             const std::string bytes = ReadFile(zip);
             WriteFile(zip, bytes.substr(0, bytes.size() / 2));
         }},
        {"wrong password, traditional",
         [](const fs::path& tree, const fs::path& zip) {
             MakeZip(ZipKind::InfoZipTraditional, tree, zip, "not the password");
         }},
        {"wrong password, AES",
         [](const fs::path& tree, const fs::path& zip) {
             MakeZip(ZipKind::SevenZipAes, tree, zip, "not the password");
         }},
        {"an entry 4 GiB shorter than its header says",
         [](const fs::path& tree, const fs::path& zip) {
             // The Zip64 form has 64-bit sizes, which lets the header claim exactly 4 GiB more.
             // The entry has 9 bytes, so the claim is 4294967305, and its low 32 bits are again 9:
             // a comparison in 32 bits would notice nothing.
             MakeZip(ZipKind::InfoZipZip64, tree, zip, Utf8ToCp1252(ScenarioRig::kPassword));
             DeclareFourGiBMore(zip, "maps/level.map");
         }},
    };
    for (const auto& c : cases) {
        ScenarioRig rig;
        TempDir work;
        WriteFile((fs::create_directories(work / "tree/maps"), work / "tree/maps/level.map"),
                  "new level");
        c.make(work / "tree", work / "game.zip");
        // An older file under the same name shows whether a failed archive has replaced anything.
        rig.dir.write("maps/level.map", "old level");
        rig.list("files.ini", rig.server.url("/f/game.zul") + "|game.pak|g=1\r\n");
        rig.server.route("/f/game.zul", HttpResponse::fromFile(work / "game.zip"));
        const auto before = rig.dir.snapshot();
        EXPECT_EQ(rig.run(), UpdateEnd::Incomplete) << c.name;
        // Covers both the old file, which must keep its content, and the .zuldata download, which
        // must not stay behind.
        EXPECT_EQ(rig.dir.snapshot(), before) << c.name;
        EXPECT_EQ(rig.logLines,
                  (std::vector<std::string>{
                      "Houve uma falha ao descompactar o arquivo!: game.pak.zuldata"}))
            << c.name;
        EXPECT_FALSE(contains(rig.page.scripts(), kPlay)) << c.name;
    }
}

TEST(ScenarioArchives, AnEntryThatTriesToLeaveItsFolderIsNotWritten)
{
    ScenarioRig rig;
    TempDir work;
    // Info-ZIP keeps a stored name as given when it reads the list of names from its input.
    WriteFile((fs::create_directories(work / "tree/sub"), work / "tree/sub/inside.txt"), "inside");
    WriteFile(work / "escape.txt", "escaped");
    // The word sh after the command becomes $0, so the tree is $1 and the zip $2, and quoting
    // keeps paths with blanks whole. Seen from tree/sub, ../../escape.txt is the file written
    // beside the tree, and it is stored under that relative name.
    const auto made = RunProcess({"/bin/sh", "-c",
                                  "cd \"$1/sub\" && zip -q -X \"$2\" inside.txt ../../escape.txt",
                                  "sh", (work / "tree").string(), (work / "evil.zip").string()});
    ASSERT_TRUE(made.exited && made.exitCode == 0);
    rig.list("files.ini", rig.server.url("/f/evil.zul") + "|evil.pak|e=1\r\n");
    rig.server.route("/f/evil.zul", HttpResponse::fromFile(work / "evil.zip"));
    // The parent folder is not the test's own and might already hold such a file, so its state is
    // compared with the one before the run.
    const auto outsideBefore = fs::exists(rig.dir.path().parent_path() / "escape.txt");
    rig.run();
    EXPECT_EQ(fs::exists(rig.dir.path().parent_path() / "escape.txt"), outsideBefore);
    // Two levels up is where the stored name points when it is joined to the installation folder.
    EXPECT_FALSE(fs::exists(rig.dir.path().parent_path().parent_path() / "escape.txt"));
    // The other entry is still installed, so the refusal concerns one entry and not the whole
    // archive.
    EXPECT_EQ(rig.dir.read("inside.txt"), "inside");
    EXPECT_FALSE(fs::exists(rig.dir / "evil.pak.zuldata"));
}
