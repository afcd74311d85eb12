// The launcher's desktop entry and icons in the player's data folder: where they land, how
// the executable's path is quoted for the Exec key, and that unchanged files are not rewritten.
#include "EnvGuard.h"
#include "kelra/platform/Platform.h"
#include "kelra/test/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kelra::test::ReadFile;

// Only the executable varies between calls, so two installs with different paths differ in the
// desktop entry and not in the icons. One entry and two icons make three files.
kelra::DesktopEntry Entry(const fs::path& executable)
{
    kelra::DesktopEntry entry;
    entry.id = "kelra2launcher";
    entry.name = "Vardo2 Game Launcher";
    entry.comment = "News and updates";
    entry.executable = executable;
    entry.windowClass = "Vardo2 Game Launcher";
    entry.icons = {{16, "png of 16"}, {256, "png of 256"}};
    return entry;
}

// Returns the Exec line without its breaks, or an empty string if there is none. The search
// includes the preceding newline so that it matches only at the start of a line. With that newline
// at 10 and the next at 30, the result is the 19 characters from 11 to 29.
std::string ExecLine(const std::string& text)
{
    const auto at = text.find("\nExec=");
    return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// Identifies one written state of a file. The inode gives away a file replaced by a new one, the
// modification time one rewritten in place, so equal stamps mean it was left alone.
struct Stamp
{
    ino_t inode = 0;
    struct timespec modified = {};
    bool operator==(const Stamp& o) const
    {
        return inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

Stamp StampOf(const fs::path& path)
{
    struct stat st = {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mtim};
}

TEST(DesktopEntry, LandsInTheDataFolderWithTheWindowClassAndIcons)
{
    kelra::test::TempDir dir;
    EnvGuard env;
    env.set("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_EQ(kelra::InstallDesktopEntry(Entry("/opt/vardo2/kelra2launcher")), 3);

    const std::string text = ReadFile(dir / "data/applications/kelra2launcher.desktop");
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    // The newlines on both sides make each match a whole line, not part of a longer one.
    for (const char* line : {"\nName=Vardo2 Game Launcher\n", "\nIcon=kelra2launcher\n",
                             "\nStartupWMClass=Vardo2 Game Launcher\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(ExecLine(text), "Exec=\"/opt/vardo2/kelra2launcher\"");
    EXPECT_EQ(ReadFile(dir / "data/icons/hicolor/16x16/apps/kelra2launcher.png"), "png of 16");
    EXPECT_EQ(ReadFile(dir / "data/icons/hicolor/256x256/apps/kelra2launcher.png"), "png of 256");
}

TEST(DesktopEntry, WithoutXdgDataHomeTheHomeFolderServes)
{
    kelra::test::TempDir dir;
    EnvGuard env;
    // A value inherited from the environment running the tests would otherwise win over HOME.
    env.unset("XDG_DATA_HOME");
    env.set("HOME", (dir / "home").string());
    kelra::InstallDesktopEntry(Entry("/opt/k/kelra2launcher"));
    EXPECT_TRUE(fs::exists(dir / "home/.local/share/applications/kelra2launcher.desktop"));
    EXPECT_TRUE(fs::exists(dir / "home/.local/share/icons/hicolor/16x16/apps/kelra2launcher.png"));
}

TEST(DesktopEntry, ExecutablePathsAreQuotedForTheExecKey)
{
    struct Case
    {
        std::string path;
        std::string exec; // as it stands in the file
    };
    // Two layers of escaping add up. Inside the quotes, a dollar sign, quote, backtick or
    // backslash gets a backslash, and then each backslash is doubled because the entry is a string
    // value. So $ ends up as \\$ and a single backslash as four. A percent sign is doubled because
    // it would start a field code, and UTF-8 bytes pass unchanged.
    const std::vector<Case> cases = {
        {"/home/ana/Vardo 2/kelra2launcher", R"(Exec="/home/ana/Vardo 2/kelra2launcher")"},
        {"/games/100%/kelra2launcher", R"(Exec="/games/100%%/kelra2launcher")"},
        {"/games/$HOME/kelra2launcher", R"(Exec="/games/\\$HOME/kelra2launcher")"},
        {"/games/a\"b`c/kelra2launcher", R"(Exec="/games/a\\"b\\`c/kelra2launcher")"},
        {"/games/back\\slash/kelra2launcher", R"(Exec="/games/back\\\\slash/kelra2launcher")"},
        {"/jogos/caf\xc3\xa9/kelra2launcher", "Exec=\"/jogos/caf\xc3\xa9/kelra2launcher\""},
    };
    for (const auto& c : cases) {
        // A fresh folder for each path, so no case can read the entry left by the one before.
        kelra::test::TempDir dir;
        EnvGuard env;
        env.set("XDG_DATA_HOME", dir.path().string());
        kelra::InstallDesktopEntry(Entry(c.path));
        EXPECT_EQ(ExecLine(ReadFile(dir / "applications/kelra2launcher.desktop")), c.exec)
            << c.path;
    }
}

TEST(DesktopEntry, UnchangedFilesAreLeftAloneAndChangedOnesReplaced)
{
    kelra::test::TempDir dir;
    EnvGuard env;
    env.set("XDG_DATA_HOME", dir.path().string());
    const fs::path desktop = dir / "applications/kelra2launcher.desktop";
    const fs::path icon = dir / "icons/hicolor/16x16/apps/kelra2launcher.png";
    ASSERT_EQ(kelra::InstallDesktopEntry(Entry("/opt/a/kelra2launcher")), 3);
    const Stamp desktopBefore = StampOf(desktop);
    const Stamp iconBefore = StampOf(icon);

    // The return value counts files written, so a repeat with equal contents gives 0.
    EXPECT_EQ(kelra::InstallDesktopEntry(Entry("/opt/a/kelra2launcher")), 0);
    EXPECT_EQ(StampOf(desktop), desktopBefore);

    // The folder moved: only the entry changes.
    EXPECT_EQ(kelra::InstallDesktopEntry(Entry("/opt/b/kelra2launcher")), 1);
    EXPECT_EQ(ExecLine(ReadFile(desktop)), "Exec=\"/opt/b/kelra2launcher\"");
    // Compared with the stamp from the first install, so this covers both later calls.
    EXPECT_EQ(StampOf(icon), iconBefore);
}

TEST(DesktopEntry, AFolderThatCannotBeWrittenThrows)
{
    kelra::test::TempDir dir;
    EnvGuard env;
    // A plain file in the way stops the folders from being created even for root, whom permission
    // bits would not hold back.
    dir.write("data", "a file where the folder should be");
    env.set("XDG_DATA_HOME", (dir / "data").string());
    EXPECT_THROW(kelra::InstallDesktopEntry(Entry("/opt/a/kelra2launcher")), std::exception);
}

} // namespace
