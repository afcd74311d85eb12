/*
 * Pins down the exact text of the two option files, kelra2.dat (a profile with a [LauncherConfig]
 * section) and kelra2.cfg (key, run of blanks, value), and the moments at which LauncherConfig
 * creates, reads and writes them. The text functions are compared with golden files or literal
 * lines. The LauncherConfig tests work in a temporary folder and compare the bytes on disk after
 * each call, CR LF line ends included, so a change of spacing in a writer fails here.
 */
#include "kelra/options/ConfigFiles.h"
#include "kelra/test/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <system_error>

using namespace kelra::options;
using kelra::test::ReadFile;

namespace {

std::string golden(const std::string& name)
{
    return ReadFile(std::filesystem::path(KELRA_OPTIONS_GOLDEN_DIR) / name);
}

constexpr ScreenSize kFullHd{1920, 1080};

} // namespace

TEST(ConfigFiles, DefaultFormsMatchTheGoldenFilesByteForByte)
{
    EXPECT_EQ(DefaultLauncherSettingsText(kFullHd), golden("default-1920x1080.dat"));
    EXPECT_EQ(DefaultGameConfigText(kFullHd), golden("default-1920x1080.cfg"));
}

// The blank run depends on the key and for WINDOWED on the value too: 0 takes one blank more than
// 1, while USE_DEFAULT_IME has the same run for both.
TEST(ConfigFiles, SaveFormHasEachKeysOwnBlankCount)
{
    struct Case
    {
        OptionValue option;
        const char* line;
    };
    const Case cases[] = {
        {{"WIDTH", "1280"}, "WIDTH              1280\r\n"},
        {{"HEIGHT", "720"}, "HEIGHT             720\r\n"},
        {{"BPP", "16"}, "BPP             16\r\n"},
        {{"FREQUENCY", "75"}, "FREQUENCY             75\r\n"},
        {{"SOFTWARE_CURSOR", "1"}, "SOFTWARE_CURSOR             1\r\n"},
        {{"VISIBILITY", "1"}, "VISIBILITY             1\r\n"},
        {{"SOFTWARE_TILING", "2"}, "SOFTWARE_TILING             2\r\n"},
        {{"SHADOW_LEVEL", "0"}, "SHADOW_LEVEL             0\r\n"},
        {{"MUSIC_VOLUME", "3"}, "MUSIC_VOLUME             3\r\n"},
        {{"VOICE_VOLUME", "4"}, "VOICE_VOLUME             4\r\n"},
        {{"GAMMA", "5"}, "GAMMA             5\r\n"},
        {{"WINDOWED", "1"}, "WINDOWED             1\r\n"},
        {{"WINDOWED", "0"}, "WINDOWED              0\r\n"},
        {{"USE_DEFAULT_IME", "1"}, "USE_DEFAULT_IME              1\r\n"},
        {{"USE_DEFAULT_IME", "0"}, "USE_DEFAULT_IME              0\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GameConfigSaveText({c.option}), c.line) << c.option.key;
    // SOFTWARE_DEBUGLOG belongs to kelra2.dat alone, so a game config line for it raises. An empty
    // list is no error and gives empty text.
    EXPECT_THROW(GameConfigSaveText({{"SOFTWARE_DEBUGLOG", "1"}}), std::invalid_argument);
    EXPECT_EQ(GameConfigSaveText({}), "");
}

TEST(LauncherConfigFiles, FirstReadCreatesBothFilesWithTheDesktopSize)
{
    kelra::test::TempDir dir;
    // Counts calls of the size callback: one call serves both new files, and later reads add none.
    int asked = 0;
    // Two monitors side by side: the spanning size is what the defaults carry.
    LauncherConfig config(dir.path(), [&asked] {
        ++asked;
        return ScreenSize{3200, 1080};
    });
    EXPECT_EQ(config.ReadLauncherConfig("LauncherConfig", "WIDTH"), "3200");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dir.read("kelra2.dat"), DefaultLauncherSettingsText({3200, 1080}));
    EXPECT_EQ(dir.read("kelra2.cfg"), DefaultGameConfigText({3200, 1080}));
    // A key that is not in the file reads as an empty string, not as an error.
    EXPECT_EQ(config.ReadLauncherConfig("LauncherConfig", "WINDOWED"), "");
    EXPECT_EQ(config.ReadLauncherConfig("LauncherConfig", "SOFTWARE_DEBUGLOG"), "");
    EXPECT_EQ(config.ReadLauncherConfig("LauncherConfig", "BPP"), "16");
    // Section and key names match without regard to case.
    EXPECT_EQ(config.ReadLauncherConfig("launcherconfig", "height"), "1080");
    EXPECT_EQ(asked, 1) << "the desktop is asked for only when a file is missing";
    EXPECT_EQ(dir.snapshot().size(), 2u);
}

TEST(LauncherConfigFiles, MissingGameConfigIsRecreatedWithDefaultsNotStoredValues)
{
    kelra::test::TempDir dir;
    dir.write("kelra2.dat", "[LauncherConfig]\r\nWIDTH=1280\r\nHEIGHT=720\r\nGAMMA=4\r\n");
    LauncherConfig config(dir.path(), kFullHd);
    // A plain read is enough to recreate kelra2.cfg. It takes the desktop size, so until the next
    // save it says 1920x1080 while kelra2.dat still says 1280x720.
    EXPECT_EQ(config.ReadLauncherConfig("LauncherConfig", "GAMMA"), "4");
    EXPECT_EQ(dir.read("kelra2.cfg"), golden("default-1920x1080.cfg"));
    EXPECT_EQ(dir.read("kelra2.dat"),
              "[LauncherConfig]\r\nWIDTH=1280\r\nHEIGHT=720\r\nGAMMA=4\r\n");

    // Deleted while the launcher runs: the next read brings it back.
    std::filesystem::remove(dir / "kelra2.cfg");
    EXPECT_EQ(config.ReadLauncherConfig("LauncherConfig", "WIDTH"), "1280");
    EXPECT_EQ(dir.read("kelra2.cfg"), golden("default-1920x1080.cfg"));
}

TEST(LauncherConfigFiles, ExistingFilesAreNeverRepaired)
{
    kelra::test::TempDir dir;
    // An empty file still counts as present; existence decides about creation, not content.
    dir.write("kelra2.dat", "");
    dir.write("kelra2.cfg", "hand edited\r\n");
    LauncherConfig config(dir.path(), kFullHd);
    EXPECT_EQ(config.ReadLauncherConfig("LauncherConfig", "WIDTH"), "");
    EXPECT_EQ(dir.read("kelra2.dat"), "");
    EXPECT_EQ(dir.read("kelra2.cfg"), "hand edited\r\n");
}

TEST(LauncherConfigFiles, WriteGoesThroughProfileRulesAndLeavesTheGameConfigAlone)
{
    kelra::test::TempDir dir;
    LauncherConfig config(dir.path(), kFullHd);
    config.WriteLauncherConfig("LauncherConfig", "SOFTWARE_DEBUGLOG", "1");
    // A write creates kelra2.dat with just the section and this key. Defaults come only from a
    // read that finds no file.
    EXPECT_EQ(dir.read("kelra2.dat"), "[LauncherConfig]\r\nSOFTWARE_DEBUGLOG=1\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "kelra2.cfg"));
}

TEST(LauncherConfigFiles, ReadRaisesWhenAFileCannotBeCreated)
{
    kelra::test::TempDir dir;
    // The folder is missing and is not created on the way, so neither file can be made.
    LauncherConfig config(dir / "no-such-folder", kFullHd);
    EXPECT_THROW(config.ReadLauncherConfig("LauncherConfig", "WIDTH"), std::system_error);
    EXPECT_THROW(config.WriteLauncherConfig("LauncherConfig", "WIDTH", "1"), std::system_error);
    // Unlike the read and write calls, this one does not let the failure out; it answers false.
    EXPECT_FALSE(config.LoadDebugLogSetting());
    EXPECT_TRUE(dir.snapshot().empty());
}

TEST(LauncherConfigFiles, DebugLogSettingIsOnOnlyForExactlyOne)
{
    struct Case
    {
        const char* line; // nullptr: key absent
        bool enabled;
    };
    // Blanks and tabs around the value are cut, then one matching pair of quotes goes, and the
    // rest must be the text 1. So "1" in quotes counts, while a lone opening quote or a blank
    // inside the quotes fails, and 01 is not read as a number.
    const Case cases[] = {
        {"SOFTWARE_DEBUGLOG=1", true},    {"SOFTWARE_DEBUGLOG = 1", true},
        {"SOFTWARE_DEBUGLOG=1 ", true},   {"software_debuglog=\t1", true},
        {"SOFTWARE_DEBUGLOG=01", false},  {"SOFTWARE_DEBUGLOG=true", false},
        {"SOFTWARE_DEBUGLOG=yes", false}, {"SOFTWARE_DEBUGLOG=0", false},
        {"SOFTWARE_DEBUGLOG=", false},    {nullptr, false},
        {"SOFTWARE_DEBUGLOG=\"1\"", true}, {"SOFTWARE_DEBUGLOG='1'", true},
        {"SOFTWARE_DEBUGLOG=\"1", false}, {"SOFTWARE_DEBUGLOG=\" 1\"", false},
    };
    for (const auto& c : cases) {
        kelra::test::TempDir dir;
        // The default text has no SOFTWARE_DEBUGLOG line, so the appended one is the only one.
        std::string dat = DefaultLauncherSettingsText(kFullHd);
        if (c.line)
            dat += std::string(c.line) + "\r\n";
        dir.write("kelra2.dat", dat);
        EXPECT_EQ(LauncherConfig(dir.path(), kFullHd).LoadDebugLogSetting(), c.enabled)
            << (c.line ? c.line : "(absent)");
        EXPECT_EQ(dir.read("kelra2.dat"), dat) << "reading changes nothing";
    }
}
