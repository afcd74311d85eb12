// The whole update against nginx: the engine with the real client and archive reader, and
// the kelra2update tool end to end.
#include "ArchiveTools.h"
#include "UpdateFakes.h"
#include "kelra/archive/LibarchiveReader.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"
#include "kelra/net/CurlHttpClient.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/NginxServer.h"

#include <gtest/gtest.h>
#include <map>
#include <thread>

using namespace kelra;
using namespace kelra::test;
using kelra::update::UpdateEnd;
namespace fs = std::filesystem;

namespace {

// The same text is installed by Install and checksummed in zullauncher.ini by Publish. While the
// two agree, the launcher's check of itself finds nothing to replace and the run goes on to the
// files.
const std::string kLauncher = "launcher build 7\n";
// ASCII: 7-Zip reads a password from the command line in the locale's character set.
const std::string kPassword = "Ze-Senha-17bytes!";
// Written as ZulLauncher by the tool; records how it was started. The record appears whole
// (written aside, then renamed), so a test that sees it reads all of it.
const std::string kUpdaterScript =
    "#!/bin/sh\nd=$(dirname \"$0\")\necho \"$@\" > \"$d/handed-over.part\"\n"
    "mv \"$d/handed-over.part\" \"$d/handed-over\"\n";

// An update server's folder: the six lists under the list folder, and the files.
struct Publication
{
    // The folder nginx serves. A path below it is also the path in the URL, so "files/maps.zul" is
    // fetched as base + "/files/maps.zul".
    TempDir root;
    std::string base;

    // Calling this again for a name replaces that list while the server keeps running, which is
    // how later steps of a test change what is published. The folder constant loses its first
    // character and is joined directly to the name, giving a path relative to root.
    void list(const std::string& name, const std::string& body) const
    {
        root.write(std::string(kListFolder).substr(1) + name, body);
    }
    void file(const std::string& rel, const std::string& body) const { root.write(rel, body); }
};

// A publication with plain files, an archive for the installation and one for "pack".
void Publish(Publication& pub, const std::string& base)
{
    pub.base = base;
    pub.list("active.ini", "1");
    pub.list("zullauncher.ini", base + "/bin/kelra2launcher|" + Crc(kLauncher) + "\r\n");
    // Both kinds of separator are used on purpose in this list and in files.ini below, so either
    // one has to lead to the same folders on disk.
    pub.list("folders.ini", "data\r\ndata\\maps\r\npack\r\npack/sfx\r\n");
    pub.list("current_version.ini", "Version=2.0.9\r\n");
    pub.list("last_version.ini", "Version=2001\r\n");
    // 3 << 20 is 3 145 728 bytes, the 3.00 MiB that the --check test expects. The body is the same
    // for the same size, so tests generate it again to compare instead of keeping a copy.
    const std::string big = GeneratedBody(3 << 20);
    pub.file("files/data/big.bin", big);
    pub.file("files/kelra2client", "client");
    TempDir work;
    // The comma operator creates the folders first and then yields the file's path, so the folder
    // exists by the time WriteFile opens the file.
    WriteFile((fs::create_directories(work / "a/data/maps"), work / "a/data/maps/m1.map"),
              "map one");
    // Zipped from "a", so the entry already carries its path from the installation's root,
    // data/maps/m1.map.
    MakeZip(ZipKind::InfoZipTraditional, work / "a", pub.root / "files/maps.zul",
            Utf8ToCp1252(kPassword));
    WriteFile((fs::create_directories(work / "p/sfx"), work / "p/sfx/boom.wav"), "boom");
    // Zipped from "p", so the entry is only sfx/boom.wav and has to be unpacked into "pack" to
    // arrive at pack/sfx/boom.wav.
    MakeZip(ZipKind::SevenZipAes, work / "p", pub.root / "files/sound.zul",
            Utf8ToCp1252(kPassword));
    // Each line is the URL, the installed path and name=CRC. For an archive, the path and CRC are
    // those of the unpacked file, not of the zip, so a later scan can compare what is on disk and
    // find the item current.
    pub.list("files.ini",
             base + "/files/data/big.bin|data/big.bin|big.bin=" + Crc(big) + "\r\n" + base +
                 "/files/kelra2client|kelra2client|kelra2client=" + Crc("client") + "\r\n" + base +
                 "/files/maps.zul|data\\maps\\m1.map|m1.map=" + Crc("map one") + "\r\n" + base +
                 "/files/sound.zul|pack/sfx/boom.wav|boom.wav=" + Crc("boom") + "\r\n");
}

// Leaves all four catalogue items missing, so a first run has four downloads. The command-line
// tool is given only the folder, so the server's address and the password reach it through the
// settings file.
void Install(const TempDir& dir, const std::string& base)
{
    dir.write("kelra2launcher", kLauncher);
    dir.write("kelra2.settings", "UpdateBaseUrl=" + base + "\nArchivePassword=" + kPassword +
                                     "\nConnectTimeoutSeconds=5\nStallTimeoutSeconds=10\n");
}

std::vector<std::string> Lines(const std::string& text)
{
    return SplitLines(text);
}

} // namespace

TEST(NginxUpdate, EngineBringsAnInstallationUpToDateAndThenFindsNothingToDo)
{
    Publication pub;
    // The server starts before anything is published because the lists contain its base URL. It is
    // declared after pub, so it is destroyed before the folder it serves.
    NginxServer nginx(pub.root.path());
    Publish(pub, nginx.baseUrl());
    TempDir dir;
    Install(dir, nginx.baseUrl());

    // Everything but the folder on disk is built anew in each pass, so the second pass can find
    // nothing to do only because of what the first one installed.
    for (int run = 0; run < 2; ++run) {
        CurlHttpClient http;
        LibarchiveReader archives;
        RecordingPage page;
        InlineUiQueue ui;
        FakeTaskbar taskbar;
        FakeSystem system;
        FakeUpdaterImage updater(kUpdaterScript);
        std::vector<std::string> log;
        update::UpdateSettings settings;
        settings.updateBaseUrl = nginx.baseUrl();
        settings.archivePassword = kPassword;
        settings.installFolder = dir.path();
        settings.launcherExecutable = dir / "kelra2launcher";
        settings.errorLog = [&](const std::string& line) { log.push_back(line); };
        update::UpdateEngine engine({http, archives, page, ui, taskbar, system, updater, nullptr},
                                    settings);
        EXPECT_EQ(engine.CheckServerActive(), UpdateEnd::UpToDate) << "run " << run << "\n"
                                                                   << nginx.errorLog();
        EXPECT_TRUE(log.empty()) << (log.empty() ? "" : log[0]);
        // The four items are big.bin, kelra2client, m1.map and boom.wav; the second pass must
        // queue none of them.
        EXPECT_EQ(engine.state().DownloadTotal, run == 0 ? 4 : 0);
        EXPECT_EQ(page.scripts().back(), std::string(update::kPlayGameStatusScript));
    }
    EXPECT_EQ(dir.read("data/big.bin"), GeneratedBody(3 << 20));
    EXPECT_EQ(dir.read("kelra2client"), "client");
    EXPECT_EQ(dir.read("data/maps/m1.map"), "map one");
    EXPECT_EQ(dir.read("pack/sfx/boom.wav"), "boom");
    // The updater's image is written to the installation even though no launcher was replaced in
    // these runs.
    EXPECT_EQ(dir.read("ZulLauncher"), kUpdaterScript);
}

class NginxCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nginx = std::make_unique<NginxServer>(pub.root.path());
        Publish(pub, nginx->baseUrl());
        Install(dir, nginx->baseUrl());
        WriteFile(work / "ZulLauncher.image", kUpdaterScript);
    }

    // Extra options go before the installation folder, which comes last. The image file supplies
    // the contents of the ZulLauncher that the tool writes.
    ProcessResult run(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv{KELRA2UPDATE_PATH, "--updater-image",
                                      (work / "ZulLauncher.image").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(dir.path().string());
        return RunProcess(argv, {"LC_ALL=C.UTF-8"}, std::chrono::seconds(120));
    }

    Publication pub;
    TempDir dir;
    TempDir work;
    // Declared last so that it is destroyed first, before the folder it serves is removed with
    // pub.
    std::unique_ptr<NginxServer> nginx;
};

TEST_F(NginxCli, PrintsEveryPageCallAndExitsWithTheEndState)
{
    const auto first = run();
    ASSERT_TRUE(first.exited);
    EXPECT_EQ(first.exitCode, 0) << first.output;
    const auto lines = Lines(first.output);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_TRUE(line.starts_with("appSetProgressInfo(\"") ||
                    line.starts_with("appSetProgressSize(") ||
                    line == update::kPlayGameStatusScript)
            << line;
    }
    EXPECT_EQ(lines.front(), update::ProgressSizeScript(1, 682));
    EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                          update::ProgressInfoScript(
                              "<font color=ce5815>Baixando Arquivos 4 de 4...</font>")) !=
                lines.end());
    // The version in the completion text comes from current_version.ini. This is the last line but
    // one.
    EXPECT_EQ(lines[lines.size() - 2], update::ProgressInfoScript(update::CompletionText("2.0.9")));
    EXPECT_EQ(dir.read("pack/sfx/boom.wav"), "boom");

    const auto second = run();
    EXPECT_EQ(second.exitCode, 0);
    for (const auto& line : Lines(second.output))
        EXPECT_EQ(line.find("Baixando"), std::string::npos) << line;
}

// The steps share one installation and one server, and each changes only the lists it needs, so
// their order matters.
TEST_F(NginxCli, ExitStatusOfEveryEnd)
{
    // Stopped: the server is switched off.
    pub.list("active.ini", "0");
    auto result = run();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");

    // Incomplete: an item the server does not have.
    pub.list("active.ini", "1");
    // Replaces the whole catalogue with a single item that was never published, so one failed
    // download is enough for exit status 2.
    pub.list("files.ini", pub.base + "/files/none.bin|none.bin|x=1\r\n");
    result = run();
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_NE(ReadFile(dir / "kelra2update.err")
                  .find("Houve uma falha na atualização do arquivo: none.bin"),
              std::string::npos);

    // Launcher replaced: the new launcher arrives as temp.data and the updater takes over.
    pub.file("bin/kelra2launcher", "launcher build 8\n");
    pub.list("zullauncher.ini", pub.base + "/bin/kelra2launcher|" + Crc("launcher build 8\n"));
    // The catalogue still names the missing file, yet the status is 3 and not 2: a replaced
    // launcher ends the run before the file list counts. The installed launcher is still build 7,
    // so its CRC differs from the list's.
    result = run();
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_EQ(dir.read("temp.data"), "launcher build 8\n");
    // The updater is a process of its own and may finish after the tool has exited, so its record
    // is waited for, up to 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(dir / "handed-over") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(dir / "handed-over"));
    EXPECT_EQ(dir.read("handed-over"), "--update\n");
}

TEST_F(NginxCli, OnATerminalABarStaysBelowThePageCalls)
{
    // script(1) gives the tool a pseudo-terminal as its standard output.
    const std::string command = std::string(KELRA2UPDATE_PATH) + " --updater-image '" +
                                (work / "ZulLauncher.image").string() + "' '" +
                                dir.path().string() + "'";
    // With -e, script returns the tool's own exit status; without it, the check for 0 would say
    // nothing about the update. The command passes through a shell, hence the quotes around the
    // paths, and the typescript goes to /dev/null.
    const auto result = RunProcess({"/usr/bin/script", "-qec", command, "/dev/null"},
                                   {"LC_ALL=C.UTF-8"}, std::chrono::seconds(120));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("overall [##############################] 100%"),
              std::string::npos);
    // Carriage return and erase to end of line: the bar is wiped in place so that page calls can
    // be printed above it.
    EXPECT_NE(result.output.find("\r\033[K"), std::string::npos);
    EXPECT_NE(result.output.find(update::kPlayGameStatusScript), std::string::npos);
}

TEST_F(NginxCli, HelpAndWrongCommandLines)
{
    const auto help = RunProcess({KELRA2UPDATE_PATH, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Exit status:"), std::string::npos);
    // Status 64 stands for a wrong command line, kept apart from the end states 0 to 3. It covers
    // no folder, an unknown option, a folder that does not exist and an updater image that does
    // not exist.
    EXPECT_EQ(RunProcess({KELRA2UPDATE_PATH}).exitCode, 64);
    EXPECT_EQ(RunProcess({KELRA2UPDATE_PATH, "--bogus", dir.path().string()}).exitCode, 64);
    EXPECT_EQ(RunProcess({KELRA2UPDATE_PATH, (dir / "no-such-folder").string()}).exitCode, 64);
    EXPECT_EQ(RunProcess({KELRA2UPDATE_PATH, "--updater-image", (work / "missing").string(),
                          dir.path().string()})
                  .exitCode,
              64);
}

namespace {

// Every file and folder below the installation with its size and modification time, the
// folder itself included: what a check must leave exactly as it was.
std::map<std::string, std::string> TreeWithTimes(const fs::path& root)
{
    std::map<std::string, std::string> out;
    // A folder's modification time changes when an entry is added or removed, so even a temporary
    // file that was created and deleted again would normally show up.
    const auto stamp = [](const fs::path& p) {
        return std::to_string(fs::last_write_time(p).time_since_epoch().count()) + " " +
               (fs::is_directory(p) ? "dir" : std::to_string(fs::file_size(p)));
    };
    // The recursive iterator does not visit the root itself, so it is added by hand.
    out["."] = stamp(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out[fs::relative(entry.path(), root).generic_string()] = stamp(entry.path());
    return out;
}

} // namespace

TEST_F(NginxCli, CheckListsWhatARunWouldDownloadAndChangesNothing)
{
    // Something to download: every item with its size, the total, exit 2, nothing written.
    auto before = TreeWithTimes(dir.path());
    auto result = run({"--check"});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_EQ(TreeWithTimes(dir.path()), before);
    const auto zipSize = [&](const char* name) {
        // The zip's size depends on the tool that packed it, so it is read from the published file
        // instead of being written into the test.
        return std::to_string(fs::file_size(pub.root / "files" / name));
    };
    const auto lines = Lines(result.output);
    // A heading, four items and the total.
    ASSERT_EQ(lines.size(), 6u) << result.output;
    EXPECT_EQ(lines[0], "To download:");
    EXPECT_EQ(lines[1], "  data/big.bin  3 145 728 bytes (3.00 MiB)");
    EXPECT_EQ(lines[2], "  kelra2client  6 bytes (0.00 MiB)");
    // An archive counts with its own size (a small one: no thousands to separate).
    EXPECT_EQ(lines[3], "  data\\maps\\m1.map  " + zipSize("maps.zul") + " bytes (0.00 MiB)");
    EXPECT_TRUE(lines[4].starts_with("  pack/sfx/boom.wav  ")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("4 files, ")) << lines[5];
    EXPECT_TRUE(lines[5].ends_with(" in total.")) << lines[5];

    // After the update: up to date, exit 0, still nothing written.
    ASSERT_EQ(run().exitCode, 0);
    // Taken again because the real run has just written files; the remaining checks are all
    // measured against this state.
    before = TreeWithTimes(dir.path());
    result = run({"--check"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "Up to date: nothing to download.\n");
    EXPECT_EQ(TreeWithTimes(dir.path()), before);

    // A file the server cannot size, a new launcher, a server switched off.
    pub.file("files/kelra2client", "client 2");
    pub.list("files.ini", pub.base + "/files/kelra2client|kelra2client|c=" + Crc("client 2") +
                              "\r\n" + pub.base + "/files/none.bin|none.bin|x=1\r\n");
    result = run({"--check"});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_NE(result.output.find("  none.bin  size unknown\n"), std::string::npos);
    // "client 2" is 8 bytes and none.bin has no known size, so the total is only a lower bound.
    EXPECT_NE(result.output.find("2 files, at least 8 bytes (0.00 MiB) in total."),
              std::string::npos)
        << result.output;
    pub.file("bin/kelra2launcher", "launcher build 8\n");
    pub.list("zullauncher.ini", pub.base + "/bin/kelra2launcher|" + Crc("launcher build 8\n"));
    result = run({"--check"});
    EXPECT_EQ(result.exitCode, 2) << result.output;
    EXPECT_EQ(Lines(result.output)[1], "  temp.data  17 bytes (0.00 MiB)");
    pub.list("active.ini", "0");
    result = run({"--check"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(result.output, "");
    // One comparison covers the three checks since the snapshot: the unknown size, the new
    // launcher and the server switched off.
    EXPECT_EQ(TreeWithTimes(dir.path()), before);
}
