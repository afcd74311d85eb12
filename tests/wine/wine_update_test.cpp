// kelra2update.exe under wine64 does what the Linux kelra2update does: a release of the
// publisher served by nginx installs byte for byte, archives of both tools unpack with names
// that are not ASCII, and a newer launcher hands over to the updater (a stand-in that notes
// how it was started; updater_wine_test.cpp follows the real ZulLauncher.exe on from there).
#include "ArchiveTools.h"
#include "TwinUpdate.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/NginxServer.h"
#include "kelra/test/Wine.h"

#include "../publish/GameBuild.h"

#include <gtest/gtest.h>
#include <regex>
#include <thread>

using namespace kelra;
using namespace kelra::test;
namespace fs = std::filesystem;

namespace {

const std::string kPassword = "Senha-\xc3\x87ora\xc3\xa7\xc3\xa3o!2"; // "Senha-Çoração!2"

fs::path Put(const fs::path& file, const std::string& content)
{
    fs::create_directories(file.parent_path());
    WriteFile(file, content);
    return file;
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lists of a server whose launcher is the installed one.
void ServeLists(HttpServer& server, const std::string& files, const std::string& folders = "")
{
    const auto list = [&](const std::string& name, std::string body) {
        server.route(std::string(kListFolder) + name, HttpResponse::text(std::move(body)));
    };
    list("active.ini", "1");
    list("zullauncher.ini", server.url("/dl/kelra2launcher.exe") + "|" +
                                Crc(TwinInstallations::kLauncher) + "\r\n");
    list("folders.ini", folders);
    list("files.ini", files);
    list("current_version.ini", "Version=2.0.7\r\n");
}

// The installation holds the game build and nothing else but the launcher's own files.
void ExpectSameTree(const fs::path& installation, const fs::path& build)
{
    const auto installed = Tree(installation, true);
    const auto built = Tree(build, true);
    EXPECT_TRUE(installed == built) << installation << "\n" << TreeDifferences(installed, built);
}

void ExpectSameRun(const UpdateRun& onLinux, const UpdateRun& onWindows, int exitCode)
{
    ASSERT_TRUE(onLinux.exited) << onLinux.errors;
    ASSERT_TRUE(onWindows.exited) << onWindows.errors;
    EXPECT_EQ(onLinux.exitCode, exitCode) << onLinux.errors;
    EXPECT_EQ(onWindows.exitCode, exitCode) << onWindows.errors;
    const auto windowsCalls = StablePageCalls(onWindows.lines);
    const auto linuxCalls = StablePageCalls(onLinux.lines);
    EXPECT_TRUE(windowsCalls == linuxCalls) << LineDifferences(windowsCalls, linuxCalls);
    EXPECT_EQ(onWindows.logLines, onLinux.logLines);
}

} // namespace

TEST(WineUpdate, APublishedReleaseServedByNginxInstallsByteForByteAsOnLinux)
{
    TempDir work;
    const fs::path game = work / "game";
    WriteGameBuild(game, 4);
    // Names beyond Windows-1252 in a plain folder and inside the published archives.
    Put(game / "docs/\xd0\x92\xd0\xb0\xd1\x80\xd0\xb4\xd0\xbe \xe6\x97\xa5\xe6\x9c\xac.txt",
        "cyrillic and kanji\n");
    Put(game / "data/maps/A\xc3\xa7\xc3\xa3o \xc3\xb1.map", "accented map\n");
    Put(game / "pack/\xc3\x9cnic\xc3\xb8" "de/\xce\xa9mega.dat", "omega\n");
    WriteFile(work / "kelra2launcher.exe", TwinInstallations::kLauncher);
    fs::create_directories(work / "www");
    NginxServer nginx(work / "www");
    WriteFile(work / "publish.ini", "Game = " + game.string() + "\nOutput = " +
                                        (work / "www").string() + "\nBaseUrl = " +
                                        nginx.baseUrl() + "\nArchivePassword = " + kPassword +
                                        "\nPack = data, pack\nLauncher = " +
                                        (work / "kelra2launcher.exe").string() +
                                        "\nLastVersion = 2001\nCurrentVersion = 2.0.0.1\n");
    const auto published =
        RunProcess({KELRA2PUBLISH, (work / "publish.ini").string()}, {"LC_ALL=C.UTF-8"});
    ASSERT_TRUE(published.exited && published.exitCode == 0) << published.output;

    TwinInstallations twins;
    twins.settings(nginx.baseUrl(), kPassword);
    const auto onLinux = twins.run(Side::Linux);
    const auto onWindows = twins.run(Side::Windows);
    ExpectSameRun(onLinux, onWindows, 0);
    EXPECT_TRUE(onWindows.logLines.empty());
    ExpectSameTree(twins.folder(Side::Linux), game);
    ExpectSameTree(twins.folder(Side::Windows), game);
    EXPECT_TRUE(Has(onWindows.lines, update::ProgressInfoScript(update::CompletionText("2.0.0.1"))));
    EXPECT_EQ(onWindows.lines.back(), update::kPlayGameStatusScript);

    // Up to date: nothing is fetched, and every line is the Linux one.
    const auto onLinuxAgain = twins.run(Side::Linux);
    const auto onWindowsAgain = twins.run(Side::Windows);
    ExpectSameRun(onLinuxAgain, onWindowsAgain, 0);
    EXPECT_TRUE(onWindowsAgain.lines == onLinuxAgain.lines)
        << LineDifferences(onWindowsAgain.lines, onLinuxAgain.lines);
    for (const auto& line : onWindowsAgain.lines)
        EXPECT_EQ(line.find("Baixando"), std::string::npos) << line;
}

TEST(WineUpdate, ArchivesOfBothToolsUnpackWithNonAsciiNames)
{
    struct Entry
    {
        std::string stored;    // the name as the archive tool reads it from the disk
        std::string installed; // UTF-8
        std::string content;
    };
    struct Case
    {
        ZipKind kind;
        std::string password; // UTF-8; the archive gets its Windows-1252 bytes
        std::string base;     // where the entries land: "" or "pack"
        std::string folder;   // the folder of the catalogue's file, made by folders.ini
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        // Info-ZIP stores names unflagged, which readers take for the DOS code page, as
        // archives made on Windows have them: the names on the disk are written in it.
        {ZipKind::InfoZipTraditional,
         kPassword,
         "",
         "Ca\xc3\xa7" "ador",
         {{"Ca\x87" "ador/\x9a" "ber \xa4.txt", "Ca\xc3\xa7" "ador/\xc3\x9c" "ber \xc3\xb1.txt",
           "accented\n"},
          {"readme.txt", "readme.txt", "read me\n"}}},
        // 7-Zip flags its names UTF-8, so any script goes. It reads a password from its
        // command line in the locale's character set.
        {ZipKind::SevenZipAes,
         "plain-ascii-password",
         "pack",
         "A\xc3\xa7\xc3\xa3o",
         {{"A\xc3\xa7\xc3\xa3o/\xc3\xbc \xc3\xb1.txt", "A\xc3\xa7\xc3\xa3o/\xc3\xbc \xc3\xb1.txt",
           "accented\n"},
          {"maps/\xd0\x92\xd0\xb0\xd1\x80\xd0\xb4\xd0\xbe.map",
           "maps/\xd0\x92\xd0\xb0\xd1\x80\xd0\xb4\xd0\xbe.map", "cyrillic\n"},
          {"readme.txt", "readme.txt", "read me\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base.empty() ? "into the installation" : "into " + c.base);
        TempDir work;
        for (const auto& e : c.entries)
            Put(work / "tree" / e.stored, e.content);
        MakeZip(c.kind, work / "tree", work / "game.zip", Utf8ToCp1252(c.password));
        HttpServer server;
        const std::string prefix = c.base.empty() ? "" : c.base + "/";
        const Entry& checked = c.entries.front();
        ServeLists(server,
                   server.url("/f/game.zul") + "|" + prefix + checked.installed + "|g=" +
                       Crc(checked.content) + "\r\n",
                   prefix + c.folder + "\r\n");
        server.route("/f/game.zul", HttpResponse::fromFile(work / "game.zip"));
        TwinInstallations twins;
        twins.settings(server.baseUrl(), c.password);
        twins.placeUpdaters();
        twins.write(prefix + "readme.txt", "old readme\n");
        const auto onLinux = twins.run(Side::Linux);
        const auto onWindows = twins.run(Side::Windows);
        ExpectSameRun(onLinux, onWindows, 0);
        EXPECT_TRUE(onWindows.logLines.empty());
        const auto installed = Tree(twins.folder(Side::Windows), true);
        for (const auto& e : c.entries) {
            const auto it = installed.find(prefix + e.installed);
            EXPECT_TRUE(it != installed.end() && it->second == e.content) << prefix + e.installed;
        }
        ExpectSameTree(twins.folder(Side::Windows), twins.folder(Side::Linux));
    }
}

TEST(WineUpdate, ANewerLauncherIsFetchedAndTheUpdaterStartedWithUpdate)
{
    const std::string newLauncher = "launcher build 8\n";
    HttpServer server;
    ServeLists(server, server.url("/f/game.bin") + "|game.bin|g=" + Crc("game") + "\r\n");
    server.route(std::string(kListFolder) + "zullauncher.ini",
                 HttpResponse::text(server.url("/dl/kelra2launcher.exe") + "|" + Crc(newLauncher) +
                                    "\r\n"));
    server.route("/dl/kelra2launcher.exe", HttpResponse::text(newLauncher));
    server.route("/f/game.bin", HttpResponse::text("game"));
    TwinInstallations twins;
    twins.settings(server.baseUrl(), kPassword);

    const auto onLinux = twins.run(Side::Linux);
    const auto onWindows = twins.run(Side::Windows);
    ExpectSameRun(onLinux, onWindows, 3);
    EXPECT_TRUE(onWindows.logLines.empty());
    EXPECT_TRUE(Has(onWindows.lines, update::ProgressInfoScript(update::DownloadStatusText(1, 1))));
    for (const auto side : {Side::Linux, Side::Windows}) {
        SCOPED_TRACE(SideName(side));
        const fs::path folder = twins.folder(side);
        EXPECT_EQ(ReadFile(folder / "temp.data"), newLauncher);
        // The game files are not looked at in this run.
        EXPECT_FALSE(fs::exists(folder / "game.bin"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(folder / "handed-over") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(folder / "handed-over"));
        EXPECT_EQ(ReadFile(folder / "handed-over"), "--update\n");
    }
    // The Windows tool wrote its updater under the Windows name, as the image it was given.
    EXPECT_EQ(ReadFile(twins.folder(Side::Windows) / "ZulLauncher.exe"),
              ReadFile(WindowsUpdaterImage()));
    EXPECT_FALSE(fs::exists(twins.folder(Side::Windows) / "ZulLauncher"));
    EXPECT_TRUE(server.requestsFor("/f/game.bin").empty());
}


// A player whose Windows is set to Portuguese (Brazil) reads sizes and rates with a decimal
// comma: "1,50 MB". wine takes the user's regional settings from the locale it is started in,
// compiled here into a folder of the test's own (LOCPATH), so the machine's generated locales
// do not matter.
TEST(WineUpdate, TheTransferTextUsesTheDecimalCommaOfBrazilianRegionalSettings)
{
    const std::string big(3 * 512 * 1024, 'v'); // 1.5 MiB
    HttpServer server;
    ServeLists(server, server.url("/f/big.bin") + "|big.bin|g=" + Crc(big) + "\r\n");
    server.route("/f/big.bin", HttpResponse::text(big));
    TwinInstallations twins;
    twins.settings(server.baseUrl(), kPassword);
    const fs::path locale = twins.root() / "locales" / "pt_BR.UTF-8";
    fs::create_directories(locale.parent_path());
    RunProcess({"/usr/bin/localedef", "-i", "pt_BR", "-f", "UTF-8", locale.string()}, {},
               std::chrono::minutes(3));
    ASSERT_TRUE(fs::exists(locale / "LC_NUMERIC")) << "localedef could not build " << locale;
    twins.windowsEnv = {"LOCPATH=" + locale.parent_path().string(), "LC_ALL=pt_BR.UTF-8"};

    const auto run = twins.run(Side::Windows);
    ASSERT_TRUE(run.exited) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> transfers;
    for (const auto& line : run.lines)
        if (line.find(" MB / ") != std::string::npos)
            transfers.push_back(line);
    ASSERT_FALSE(transfers.empty()) << "no transfer text";
    for (const auto& line : transfers) {
        EXPECT_NE(line.find(" MB / 1,50 MB ("), std::string::npos) << line;
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(\d,\d{3} KB/s\))"))) << line;
    }
    EXPECT_EQ(ReadFile(twins.folder(Side::Windows) / "big.bin"), big);
}

// A game file with the read-only attribute (wine's view of a file without write permission) is
// downloaded over like any other. wine 8 lets a rename over a read-only file through, which
// Windows refuses: the moment of the rename is checked in the Windows adapter suite
// (ReadOnlyTarget.*); this is the engine's whole path to it.
TEST(WineUpdate, AReadOnlyGameFileIsReplacedByItsDownload)
{
    HttpServer server;
    ServeLists(server, server.url("/f/game.bin") + "|game.bin|g=" + Crc("game 2") + "\r\n");
    server.route("/f/game.bin", HttpResponse::text("game 2"));
    TwinInstallations twins;
    twins.settings(server.baseUrl(), kPassword);
    twins.write("game.bin", "game 1");
    const fs::path file = twins.folder(Side::Windows) / "game.bin";
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);

    const auto run = twins.run(Side::Windows);
    ASSERT_TRUE(run.exited) << run.errors;
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(run.logLines.empty());
    EXPECT_EQ(ReadFile(file), "game 2");
}
