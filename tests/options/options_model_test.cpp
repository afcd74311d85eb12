/*
 * Checks OptionsModel, the state behind the options dialog, without any widgets: filling the
 * resolution lists, turning stored texts into selections and positions, and writing them back to
 * both files. Most of it is one table, where each case gives a settings file, the difference it
 * makes to the controls of a fresh installation, and the files expected after a save. The order of
 * calls is FillResolutions, LoadOptions, SaveOptions, since a stored size can only be found in
 * lists that are already filled. Small helpers build the expected texts as edits of the default
 * and saved forms.
 */
#include "kelra/options/OptionsModel.h"
#include "kelra/options/ProfileFile.h"
#include "kelra/test/TempDir.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace kelra::options;
using kelra::test::ReadFile;

namespace {

constexpr ScreenSize kFullHd{1920, 1080};

// Modes as a display lists them: 1920x1080 first, then smaller ones.
const std::vector<ScreenSize> kModes = {{1920, 1080}, {1280, 720}, {1024, 768}, {800, 600}};

std::string golden(const std::string& name)
{
    return ReadFile(std::filesystem::path(KELRA_OPTIONS_GOLDEN_DIR) / name);
}

// Ends each line with CR LF, the last one too, as the option files do.
std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

// The default launcher settings with some lines replaced (key -> whole line, nullopt drops
// the line); keys not in the defaults are appended.
std::string datWith(const std::map<std::string, std::optional<std::string>>& edits)
{
    // Some values follow a blank and others a tab, so every load from this text also checks that
    // both are trimmed.
    std::vector<std::string> lines = {
        "[LauncherConfig]",   "WIDTH = 1920",        "HEIGHT = 1080",     "BPP =\t16",
        "FREQUENCY = 60",     "SOFTWARE_CURSOR = 0", "VISIBILITY =\t3",   "SOFTWARE_TILING = 0",
        "SHADOW_LEVEL =\t5",  "MUSIC_VOLUME =\t5",   "VOICE_VOLUME =\t5", "GAMMA =\t1",
        "USE_DEFAULT_IME = 0"};
    // The map is walked in key order, so several appended keys would come in alphabetical order
    // and not in the order written in the test.
    for (const auto& [key, line] : edits) {
        auto it = std::find_if(lines.begin(), lines.end(), [&key](const std::string& l) {
            // The separator is part of the match, so a key cannot hit a longer key that merely
            // begins with it.
            return l.rfind(key + " ", 0) == 0 || l.rfind(key + "=", 0) == 0;
        });
        if (it == lines.end()) {
            // Dropping a key that the defaults do not have changes nothing.
            if (line)
                lines.push_back(*line);
        } else if (line) {
            *it = *line;
        } else {
            lines.erase(it);
        }
    }
    return joinLines(lines);
}

// The first-close save form with some lines replaced (key -> whole line, nullopt: no line).
std::string savedWith(const std::map<std::string, std::optional<std::string>>& edits)
{
    // A vector of pairs and not a map, because the lines must stay in the order in which the file
    // is written.
    std::vector<std::pair<std::string, std::string>> lines = {
        {"WIDTH", "WIDTH              1920"},
        {"HEIGHT", "HEIGHT             1080"},
        {"BPP", "BPP             16"},
        {"FREQUENCY", "FREQUENCY             60"},
        {"SOFTWARE_CURSOR", "SOFTWARE_CURSOR             0"},
        {"VISIBILITY", "VISIBILITY             3"},
        {"SOFTWARE_TILING", "SOFTWARE_TILING             0"},
        {"SHADOW_LEVEL", "SHADOW_LEVEL             5"},
        {"MUSIC_VOLUME", "MUSIC_VOLUME             5"},
        {"VOICE_VOLUME", "VOICE_VOLUME             5"},
        {"GAMMA", "GAMMA             1"},
        {"WINDOWED", "WINDOWED              0"},
        {"USE_DEFAULT_IME", "USE_DEFAULT_IME              0"},
    };
    std::vector<std::string> out;
    for (const auto& [key, line] : lines) {
        // Only keys from the list above have an effect here. An edit for another key is ignored,
        // whereas datWith would append it.
        const auto edit = edits.find(key);
        if (edit == edits.end())
            out.push_back(line);
        else if (edit->second)
            out.push_back(*edit->second);
    }
    return joinLines(out);
}

// The controls of a fresh installation on a 1920x1080 desktop.
OptionsControls freshControls()
{
    // The texts of both resolution lists come from a filled model; only the selections, positions
    // and check marks are stated by hand.
    OptionsModel model;
    model.FillResolutions(kModes);
    OptionsControls c = model.controls();
    // Row 0 is 1920x1080, the size that the default settings carry on this desktop.
    c.listResolutionsIndex = c.resolutionsIndex = 0;
    // Indices, not values: entry 0 is 60 for the frequency and 1 for gamma.
    c.frequency = 0;
    c.gamma = 0;
    c.bgmPosition = c.sfxPosition = 5;
    c.softwareCursor = false;
    c.debugLog = false;
    c.modoJanela = 0; // "Tela Cheia"
    c.modeIME = 1;    // "IME Externo"
    c.fog = 2;        // "Alta"
    c.tnl = 0;        // "Automático"
    c.shadow = 5;     // "Alta"
    return c;
}

// The state a load leaves when it stops after the two resolution lists, frequency and gamma.
void stoppedAtVolumes(OptionsControls& c)
{
    // The expected controls start out as those of a fresh installation, so what the load never
    // reached must be put back to its initial state. The check boxes need no line, as they are off
    // in both.
    c.bgmPosition = c.sfxPosition = 0;
    c.modoJanela = c.modeIME = c.fog = c.tnl = c.shadow = kNoSelection;
}

// What a save writes after such a load. A list without a selection gives no line, but a slider has
// a position in any case, so both volumes are written as 0 and replace the stored ones.
const std::map<std::string, std::optional<std::string>> kNoLinesAfterStop = {
    {"MUSIC_VOLUME", "MUSIC_VOLUME             0"},
    {"VOICE_VOLUME", "VOICE_VOLUME             0"},
    {"VISIBILITY", std::nullopt},
    {"SOFTWARE_TILING", std::nullopt},
    {"SHADOW_LEVEL", std::nullopt},
    {"WINDOWED", std::nullopt},
    {"USE_DEFAULT_IME", std::nullopt}};

} // namespace

TEST(OptionsModel, FillResolutionsKeepsEachLargeEnoughSizeOnceInFirstOrder)
{
    OptionsModel model;
    // The limit is on width plus height: 640 + 480 = 1120 and 1399 fall out, 800 + 600 = 1400
    // stays. Repeats are found by comparing both numbers, so 600x800 remains beside 800x600
    // although the sums are equal.
    model.FillResolutions({{640, 480},
                           {1920, 1080},
                           {800, 600},
                           {1024, 375}, // sum 1399
                           {1280, 720},
                           {1920, 1080},
                           {800, 600},
                           {600, 800},
                           {1920, 1200}});
    const std::vector<std::string> shown = {"1920x1080", "800x600", "1280x720", "600x800",
                                            "1920x1200"};
    const std::vector<std::string> stored = {"1920,1080", "800,600", "1280,720", "600,800",
                                             "1920,1200"};
    EXPECT_EQ(model.controls().resolutions, shown);
    EXPECT_EQ(model.controls().listResolutions, stored);
    // Filling the lists selects nothing; a selection comes from a load or from ResolutionsSelect.
    EXPECT_EQ(model.controls().resolutionsIndex, kNoSelection);
    EXPECT_EQ(model.controls().listResolutionsIndex, kNoSelection);
}

TEST(OptionsModel, ControlsStartEmpty)
{
    // These initial values can reach the files: a load that stops early leaves them in place, and
    // the next save works from them.
    const OptionsControls c;
    EXPECT_EQ(c.modoJanela, kNoSelection);
    EXPECT_EQ(c.frequency, kNoSelection);
    EXPECT_EQ(c.shadow, kNoSelection);
    EXPECT_FALSE(c.softwareCursor);
    EXPECT_FALSE(c.debugLog);
    EXPECT_EQ(c.bgmPosition, 0);
    EXPECT_EQ(c.sfxPosition, 0);
}

// Each row: what the launcher settings file holds -> what the dialog shows -> what a close
// without changes writes into both files.
TEST(OptionsModel, LoadAndSaveCases)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> dat; // nullopt: fresh installation, no files at all
        // Applied to the controls of a fresh installation, so a case states only what differs.
        std::function<void(OptionsControls&)> shows;
        std::string savedCfg;
        std::map<std::string, std::optional<std::string>> datAfter; // key -> value, or absent
    };
    // List entries are matched as whole texts, so 03, 1.0 and -0 select nothing although they
    // equal an entry as numbers. Without a selection the key gets no line in kelra2.cfg and keeps
    // its old text in kelra2.dat: FREQUENCY 144 is shown as nothing, is left out of the game
    // config and stays 144 in the settings. Volumes are read as numbers and clamped, 9 to 5 and -2
    // to 0. A volume that is absent, empty or not a number ends the load at that point.
    const Case cases[] = {
        {"fresh installation",
         std::nullopt,
         [](OptionsControls&) {},
         golden("first-close-1920x1080.cfg"),
         {{"SOFTWARE_DEBUGLOG", "0"}, {"WINDOWED", "0"}, {"BPP", "16"}}},
        {"FREQUENCY 144 matches no entry",
         datWith({{"FREQUENCY", "FREQUENCY = 144"}}),
         [](OptionsControls& c) { c.frequency = kNoSelection; },
         savedWith({{"FREQUENCY", std::nullopt}}),
         {{"FREQUENCY", "144"}}},
        {"FREQUENCY 75",
         datWith({{"FREQUENCY", "FREQUENCY=75"}}),
         [](OptionsControls& c) { c.frequency = 2; },
         savedWith({{"FREQUENCY", "FREQUENCY             75"}}),
         {{"FREQUENCY", "75"}}},
        {"MUSIC_VOLUME 9 is clamped",
         datWith({{"MUSIC_VOLUME", "MUSIC_VOLUME=9"}}),
         [](OptionsControls&) {},
         savedWith({}),
         {{"MUSIC_VOLUME", "5"}}},
        {"negative VOICE_VOLUME is clamped",
         datWith({{"VOICE_VOLUME", "VOICE_VOLUME = -2"}}),
         [](OptionsControls& c) { c.sfxPosition = 0; },
         savedWith({{"VOICE_VOLUME", "VOICE_VOLUME             0"}}),
         {{"VOICE_VOLUME", "0"}}},
        {"empty MUSIC_VOLUME stops the load",
         datWith({{"MUSIC_VOLUME", "MUSIC_VOLUME =\t"}}),
         stoppedAtVolumes,
         savedWith(kNoLinesAfterStop),
         {{"MUSIC_VOLUME", "0"}, {"WINDOWED", std::nullopt}, {"SHADOW_LEVEL", "5"}}},
        {"non-numeric MUSIC_VOLUME stops the load",
         datWith({{"MUSIC_VOLUME", "MUSIC_VOLUME=5x"}}),
         stoppedAtVolumes,
         savedWith(kNoLinesAfterStop),
         {{"MUSIC_VOLUME", "0"}}},
        {"absent MUSIC_VOLUME stops the load",
         datWith({{"MUSIC_VOLUME", std::nullopt}}),
         stoppedAtVolumes,
         savedWith(kNoLinesAfterStop),
         {{"MUSIC_VOLUME", "0"}}},
        {"bad VOICE_VOLUME stops after the music slider",
         datWith({{"VOICE_VOLUME", "VOICE_VOLUME=loud"}, {"MUSIC_VOLUME", "MUSIC_VOLUME=3"}}),
         [](OptionsControls& c) {
             // MUSIC_VOLUME is read before VOICE_VOLUME, so its 3 is already on the slider when
             // the load stops.
             stoppedAtVolumes(c);
             c.bgmPosition = 3;
         },
         [] {
             // Works on a copy, since the shared map also serves the other cases. The lambda is
             // called on the spot and yields the finished text.
             auto edits = kNoLinesAfterStop;
             edits["MUSIC_VOLUME"] = "MUSIC_VOLUME             3";
             return savedWith(edits);
         }(),
         {{"MUSIC_VOLUME", "3"}, {"VOICE_VOLUME", "0"}}},
        {"USE_DEFAULT_IME absent",
         datWith({{"USE_DEFAULT_IME", std::nullopt}}),
         [](OptionsControls& c) { c.modeIME = 1; },
         savedWith({}),
         {{"USE_DEFAULT_IME", "0"}}},
        {"USE_DEFAULT_IME 1",
         datWith({{"USE_DEFAULT_IME", "USE_DEFAULT_IME = 1"}}),
         [](OptionsControls& c) { c.modeIME = 0; },
         savedWith({{"USE_DEFAULT_IME", "USE_DEFAULT_IME              1"}}),
         {{"USE_DEFAULT_IME", "1"}}},
        {"BPP with a tab is ignored on load and saved as 16",
         datWith({{"BPP", "BPP =\t32"}}),
         [](OptionsControls&) {},
         savedWith({}),
         {{"BPP", "16"}}},
        {"SOFTWARE_DEBUGLOG \" 1\"",
         datWith({{"SOFTWARE_DEBUGLOG", "SOFTWARE_DEBUGLOG = 1"}}),
         [](OptionsControls& c) { c.debugLog = true; },
         savedWith({}),
         {{"SOFTWARE_DEBUGLOG", "1"}}},
        {"SOFTWARE_DEBUGLOG 01",
         datWith({{"SOFTWARE_DEBUGLOG", "SOFTWARE_DEBUGLOG=01"}}),
         [](OptionsControls& c) { c.debugLog = false; },
         savedWith({}),
         {{"SOFTWARE_DEBUGLOG", "0"}}},
        {"SOFTWARE_CURSOR 1 and WINDOWED 1",
         datWith({{"SOFTWARE_CURSOR", "SOFTWARE_CURSOR = 1"}, {"WINDOWED", "WINDOWED=1"}}),
         [](OptionsControls& c) {
             // Two different kinds of control from similar 0 and 1 values: a check box, and a list
             // whose index 1 is "Janela".
             c.softwareCursor = true;
             c.modoJanela = 1;
         },
         savedWith({{"SOFTWARE_CURSOR", "SOFTWARE_CURSOR             1"},
                    {"WINDOWED", "WINDOWED             1"}}),
         {{"SOFTWARE_CURSOR", "1"}, {"WINDOWED", "1"}}},
        {"graphics lists at their other ends",
         datWith({{"VISIBILITY", "VISIBILITY=1"},
                  {"SOFTWARE_TILING", "SOFTWARE_TILING=2"},
                  {"SHADOW_LEVEL", "SHADOW_LEVEL=0"},
                  {"GAMMA", "GAMMA = 5"}}),
         [](OptionsControls& c) {
             // The step from stored value to index differs by list: VISIBILITY 1 is index 0 and
             // GAMMA 5 is index 4, one less each, while SOFTWARE_TILING and SHADOW_LEVEL are used
             // as they are.
             c.fog = 0;
             c.tnl = 2;
             c.shadow = 0;
             c.gamma = 4;
         },
         savedWith({{"VISIBILITY", "VISIBILITY             1"},
                    {"SOFTWARE_TILING", "SOFTWARE_TILING             2"},
                    {"SHADOW_LEVEL", "SHADOW_LEVEL             0"},
                    {"GAMMA", "GAMMA             5"}}),
         {{"VISIBILITY", "1"}, {"SHADOW_LEVEL", "0"}}},
        {"values compared as whole texts",
         datWith({{"VISIBILITY", "VISIBILITY=03"},
                  {"GAMMA", "GAMMA=1.0"},
                  {"SHADOW_LEVEL", "SHADOW_LEVEL=6"},
                  {"SOFTWARE_TILING", "SOFTWARE_TILING=-0"}}),
         [](OptionsControls& c) { c.fog = c.gamma = c.shadow = c.tnl = kNoSelection; },
         savedWith({{"VISIBILITY", std::nullopt},
                    {"GAMMA", std::nullopt},
                    {"SHADOW_LEVEL", std::nullopt},
                    {"SOFTWARE_TILING", std::nullopt}}),
         {{"VISIBILITY", "03"}, {"GAMMA", "1.0"}, {"SHADOW_LEVEL", "6"}}},
        {"stored size matches no mode",
         datWith({{"WIDTH", "WIDTH = 3200"}}),
         [](OptionsControls& c) { c.listResolutionsIndex = c.resolutionsIndex = kNoSelection; },
         savedWith({{"WIDTH", std::nullopt}, {"HEIGHT", std::nullopt}}),
         {{"WIDTH", "3200"}, {"HEIGHT", "1080"}}},
        {"stored size of another listed mode",
         datWith({{"WIDTH", "WIDTH=800"}, {"HEIGHT", "HEIGHT=\t600 "}}),
         [](OptionsControls& c) { c.listResolutionsIndex = c.resolutionsIndex = 3; },
         savedWith({{"WIDTH", "WIDTH              800"}, {"HEIGHT", "HEIGHT             600"}}),
         {{"WIDTH", "800"}, {"HEIGHT", "600"}}},
        {"stored size in quotes",
         datWith({{"WIDTH", "WIDTH=\"800\""}, {"HEIGHT", "HEIGHT = '600'"}}),
         [](OptionsControls& c) { c.listResolutionsIndex = c.resolutionsIndex = 3; },
         savedWith({{"WIDTH", "WIDTH              800"}, {"HEIGHT", "HEIGHT             600"}}),
         {{"WIDTH", "800"}, {"HEIGHT", "600"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kelra::test::TempDir dir;
        // Without a text nothing is written, and the load itself creates both default files.
        if (c.dat)
            dir.write("kelra2.dat", *c.dat);
        const LauncherConfig config(dir.path(), kFullHd);
        OptionsModel model;
        model.FillResolutions(kModes);
        // kelra2.cfg is missing in all cases, so the load also creates it in its default form; the
        // save below then replaces it.
        model.LoadOptions(config);

        OptionsControls expected = freshControls();
        c.shows(expected);
        EXPECT_EQ(model.controls(), expected);

        // ASSERT, because the comparisons that follow would only read the files from before a
        // failed save.
        ASSERT_TRUE(model.SaveOptions(config));
        EXPECT_EQ(dir.read("kelra2.cfg"), c.savedCfg);
        const std::string dat = dir.read("kelra2.dat");
        // nullopt stands for a key that must be absent, which is not the same as a key with an
        // empty value.
        for (const auto& [key, value] : c.datAfter)
            EXPECT_EQ(profileGetString(dat, "LauncherConfig", key), value) << key;
        // Two line ends in a row would be an empty line left behind by replacing or appending
        // keys.
        EXPECT_EQ(dat.find("\r\n\r\n"), std::string::npos);
        EXPECT_EQ(dir.snapshot().size(), 2u) << "no temporary file stays behind";
    }
}

TEST(OptionsModel, FreshInstallationFirstCloseWritesBothGoldenFiles)
{
    kelra::test::TempDir dir;
    const LauncherConfig config(dir.path(), kFullHd);
    OptionsModel model;
    model.FillResolutions(kModes);
    model.LoadOptions(config);
    // Loading creates the defaults but does not save, so the files are still in default form here.
    EXPECT_EQ(dir.read("kelra2.dat"), golden("default-1920x1080.dat"));
    EXPECT_EQ(dir.read("kelra2.cfg"), golden("default-1920x1080.cfg"));
    ASSERT_TRUE(model.SaveOptions(config));
    EXPECT_EQ(dir.read("kelra2.cfg"), golden("first-close-1920x1080.cfg"));
    EXPECT_EQ(dir.read("kelra2.dat"), golden("first-close-1920x1080.dat"));
    // A second close without changes writes the same bytes again.
    ASSERT_TRUE(model.SaveOptions(config));
    EXPECT_EQ(dir.read("kelra2.cfg"), golden("first-close-1920x1080.cfg"));
    EXPECT_EQ(dir.read("kelra2.dat"), golden("first-close-1920x1080.dat"));
}

TEST(OptionsModel, PickedResolutionIsTheOneSaved)
{
    kelra::test::TempDir dir;
    const LauncherConfig config(dir.path(), kFullHd);
    OptionsModel model;
    model.FillResolutions(kModes);
    model.LoadOptions(config);
    ASSERT_EQ(model.controls().resolutions[1], "1280x720");
    // Takes a row of the shown list and moves the companion list to the same row; the texts at
    // that row must describe the same size.
    model.ResolutionsSelect(1);
    EXPECT_EQ(model.controls().listResolutionsIndex, 1);
    EXPECT_EQ(model.controls().listResolutions[1], "1280,720");
    ASSERT_TRUE(model.SaveOptions(config));
    const std::string cfg = dir.read("kelra2.cfg");
    // Takes only the part before BPP, which holds the two resolution lines.
    EXPECT_EQ(cfg.substr(0, cfg.find("BPP")),
              "WIDTH              1280\r\nHEIGHT             720\r\n");
    const std::string dat = dir.read("kelra2.dat");
    EXPECT_EQ(profileGetString(dat, "LauncherConfig", "WIDTH"), "1280");
    EXPECT_EQ(profileGetString(dat, "LauncherConfig", "HEIGHT"), "720");

    // An index outside the list clears both selections.
    model.ResolutionsSelect(9);
    EXPECT_EQ(model.controls().resolutionsIndex, kNoSelection);
    EXPECT_EQ(model.controls().listResolutionsIndex, kNoSelection);
}

TEST(OptionsModel, SlidersAreClampedWhenSet)
{
    OptionsModel model;
    // Pairs of the value set and the value shown. Both ends of the range 0 to 5 are tried, with
    // their outer neighbours and one value far outside.
    const std::pair<int, int> cases[] = {{-1, 0}, {0, 0}, {3, 3}, {5, 5}, {6, 5}, {1000, 5}};
    for (const auto& [set, shown] : cases) {
        model.setBgmPosition(set);
        model.setSfxPosition(set);
        EXPECT_EQ(model.controls().bgmPosition, shown) << set;
        EXPECT_EQ(model.controls().sfxPosition, shown) << set;
    }
}

TEST(OptionsModel, LoadStopsSilentlyWhenTheFilesCannotBeCreated)
{
    kelra::test::TempDir dir;
    // The folder does not exist, so the first read inside LoadOptions raises. The model must catch
    // that itself, since the test calls it without a guard.
    const LauncherConfig config(dir / "missing", kFullHd);
    OptionsModel model;
    model.FillResolutions(kModes);
    // Taken after the lists were filled, so the comparison also shows that a failed load leaves
    // them filled and without a selection.
    const OptionsControls before = model.controls();
    model.LoadOptions(config);
    EXPECT_EQ(model.controls(), before);
    // A failed save is reported through the return value and not by an exception.
    EXPECT_FALSE(model.SaveOptions(config));
}
