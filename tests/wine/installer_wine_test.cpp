// The Windows players' installer of the win64 build under wine64, as a player meets it: a
// silent installation into Program Files with its shortcuts and its entry among the installed
// programs, the launcher started from the shortcut's target bringing the game up to date from
// nginx, and a silent uninstallation that leaves none of it behind; a folder that is not the
// game's alone is refused, since uninstalling removes the whole folder.
#include "LauncherOnWine.h"
#include "TwinUpdate.h"

#include "kelra/core/update/PageScripts.h"
#include "kelra/test/Wine.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace kelra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLong = 90s;
constexpr const char* kUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vardo2";
// Shortcuts are written without wine's menu builder, which would put entries into the Linux
// user's own menu and desktop.
const std::vector<std::string> kInstallerEnv{"WINEDLLOVERRIDES=winemenubuilder.exe=d"};

fs::path DriveC()
{
    return WinePrefix() / "drive_c";
}

fs::path GameFolder()
{
    return DriveC() / "Program Files" / "Vardo2";
}

std::vector<fs::path> Shortcuts()
{
    return {DriveC() / "users/Public/Desktop/Vardo2.lnk",
            DriveC() / "ProgramData/Microsoft/Windows/Start Menu/Programs/Vardo2/Vardo2.lnk"};
}

// A path of drive C: as Linux sees it.
fs::path LinuxPath(const std::string& windows)
{
    EXPECT_TRUE(windows.starts_with("C:\\")) << windows;
    std::string rest = windows.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return DriveC() / rest;
}

ProcessResult Wine(const fs::path& program, const std::vector<std::string>& args)
{
    WineRun run{program, args, kInstallerEnv, {}, false, {}};
    return RunUnderWine(run, 120s);
}

bool Registered()
{
    const auto query = Wine("reg", {"query", kUninstallKey});
    return query.exited && query.exitCode == 0;
}

// What an earlier run that failed half-way left in the shared prefix.
void RemoveLeftovers()
{
    std::error_code ec;
    fs::remove_all(GameFolder(), ec);
    for (const auto& link : Shortcuts())
        fs::remove(link, ec);
    if (Registered())
        Wine("reg", {"delete", kUninstallKey, "/f"});
}

fs::path Installer()
{
    return Win64BuildFile("installer/kelra2launcher-2.0.0.1-Windows-amd64-setup.exe");
}

// Relative paths of the files below `root`.
std::set<std::string> Files(const fs::path& root)
{
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out.insert(fs::relative(entry.path(), root).generic_string());
    return out;
}

// Waits until none of the paths exists; those left otherwise.
std::vector<fs::path> WaitUntilGone(const std::vector<fs::path>& paths)
{
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    std::vector<fs::path> left;
    do {
        left.clear();
        for (const auto& path : paths)
            if (fs::exists(path))
                left.push_back(path);
        if (left.empty())
            break;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return left;
}

TEST(InstallerOnWine, InstallsStartsFromItsShortcutAndUninstallsLeavingNothing)
{
    RemoveLeftovers();
    LauncherOnWine h("when GATE(ready) | alert | app.LauncherRead\n"
                     "after appShowTerms(); | alert | app.AcceptTerms\n"
                     "when GATE(close) | alert | app.Close\n");

    const auto installed = Wine(Installer(), {"/S"});
    ASSERT_TRUE(installed.exited && installed.exitCode == 0) << installed.output;

    // The programs, the browser's runtime files, the settings and the uninstaller: no DLL.
    const fs::path game = GameFolder();
    auto expected = Files(Installer().parent_path() / "stage");
    expected.insert("uninstall.exe");
    EXPECT_EQ(Files(game), expected);
    EXPECT_TRUE(ReadFile(game / "kelra2launcher.exe") ==
                ReadFile(Win64BuildFile("launcher/kelra2launcher.exe")));
    EXPECT_TRUE(ReadFile(game / "ZulLauncher.exe") == ReadFile(Win64BuildFile("updater/ZulLauncher.exe")));

    // Listed among the installed programs, with the uninstaller to run.
    const auto entry = Wine("reg", {"query", kUninstallKey});
    ASSERT_EQ(entry.exitCode, 0) << entry.output;
    for (const char* value : {"DisplayName    REG_SZ    Vardo2", "DisplayVersion    REG_SZ    2.0.0.1",
                              "Publisher    REG_SZ    Quintor",
                              "InstallLocation    REG_SZ    C:\\Program Files\\Vardo2",
                              "QuietUninstallString    REG_SZ    \"C:\\Program Files\\Vardo2\\uninstall.exe\" /S"})
        EXPECT_NE(entry.output.find(value), std::string::npos) << value << "\n" << entry.output;

    // Both shortcuts start the installed launcher in its folder.
    std::string target;
    for (const auto& link : Shortcuts()) {
        const auto read = Wine(Win64BuildFile("tests/windows/tools/kelra_shortcut_target.exe"),
                               {WindowsPath(link)});
        ASSERT_EQ(read.exitCode, 0) << "no shortcut " << link;
        EXPECT_EQ(read.output, "C:\\Program Files\\Vardo2\\kelra2launcher.exe\n\nC:\\Program Files\\Vardo2\n");
        target = read.output.substr(0, read.output.find('\n'));
    }
    ASSERT_FALSE(target.empty());

    // The operator's settings (the installer carries the sample), then the launcher from the
    // shortcut's target: it writes the game into Program Files.
    fs::copy_file(h.install / "kelra2.settings", game / "kelra2.settings",
                  fs::copy_options::overwrite_existing);
    h.install = LinuxPath(target).parent_path();
    h.act("ready");
    h.start();
    ASSERT_TRUE(h.waitForEvaluated(std::string(update::kPlayGameStatusScript), kLong))
        << "the installed launcher never ended up to date";
    const auto gameFiles = GameFiles(game);
    const auto released = GameFiles(h.game);
    EXPECT_TRUE(gameFiles == released) << TreeDifferences(gameFiles, released);
    h.act("close");
    const auto ended = h.launcher().wait(kLong);
    ASSERT_TRUE(ended.exited) << "the launcher did not end";

    // Installing again over it (a repair) keeps the operator's settings.
    const auto settings = ReadFile(game / "kelra2.settings");
    const auto again = Wine(Installer(), {"/S"});
    ASSERT_TRUE(again.exited && again.exitCode == 0) << again.output;
    EXPECT_EQ(ReadFile(game / "kelra2.settings"), settings);

    // The uninstaller runs from a copy of itself and ends at once: what it removes is waited for.
    const auto removed = Wine(game / "uninstall.exe", {"/S"});
    ASSERT_TRUE(removed.exited && removed.exitCode == 0) << removed.output;
    std::vector<fs::path> all = Shortcuts();
    all.push_back(Shortcuts()[1].parent_path());
    all.push_back(game);
    all.push_back(h.termsFlag);
    const auto left = WaitUntilGone(all);
    EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
    EXPECT_FALSE(Registered()) << "still listed among the installed programs";
}

// Uninstalling removes the game's folder with all it holds, so the installer takes only an
// empty folder or an earlier installation.
TEST(InstallerOnWine, AFolderHoldingOtherFilesIsRefusedAndNothingIsInstalled)
{
    RemoveLeftovers();
    TempDir work;
    const fs::path theirs = work / "Documentos";
    fs::create_directories(theirs);
    WriteFile(theirs / "carta.txt", "de outra pessoa");

    const auto run = Wine(Installer(), {"/S", "/D=" + WindowsPath(theirs)});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 2) << "the installer did not refuse the folder";
    EXPECT_EQ(Files(theirs), std::set<std::string>{"carta.txt"});
    EXPECT_FALSE(Registered());
    for (const auto& link : Shortcuts())
        EXPECT_FALSE(fs::exists(link)) << link;
}

} // namespace
} // namespace kelra::test
