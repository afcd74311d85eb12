/*
 * Pins down how settings text made of [section] headers and KEY=value lines is read and changed,
 * mostly through tables of cases. profileGetString and profileSetString work on the whole text
 * held in a string, so those cases touch no disk; the last test takes readProfileString and
 * writeProfileStrings through a real file in a temporary folder. A read gives an optional, which
 * keeps an absent key apart from an empty value. A write gives the complete new text, compared
 * byte for byte, line breaks included.
 */
#include "kelra/options/ProfileFile.h"
#include "kelra/test/TempDir.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

using namespace kelra::options;

namespace {

// Blanks and tabs are mixed after the equals signs on purpose: a write that tidied lines it was
// not asked to change would show up in the comparison.
const std::string kDefaultDat = "[LauncherConfig]\r\n"
                                "WIDTH = 1920\r\n"
                                "HEIGHT = 1080\r\n"
                                "BPP =\t16\r\n"
                                "FREQUENCY = 60\r\n"
                                "SOFTWARE_CURSOR = 0\r\n"
                                "VISIBILITY =\t3\r\n"
                                "SOFTWARE_TILING = 0\r\n"
                                "SHADOW_LEVEL =\t5\r\n"
                                "MUSIC_VOLUME =\t5\r\n"
                                "VOICE_VOLUME =\t5\r\n"
                                "GAMMA =\t1\r\n"
                                "USE_DEFAULT_IME = 0\r\n";

} // namespace

TEST(ProfileFile, ReadsValuesWithoutSurroundingBlanksAndWithoutRegardToCase)
{
    struct Case
    {
        const char* text;
        const char* section;
        const char* key;
        // nullopt means the key was not found, while "" means it was found with nothing after the
        // equals sign.
        std::optional<std::string> value;
    };
    // Blanks go only from the ends, so "NAME = a b" gives "a b", and values stay text, so "01"
    // does not become "1". Names are compared without case on both sides, and blanks just inside
    // the section brackets do not count. A key standing before the first header belongs to no
    // section.
    const Case cases[] = {
        {"[LauncherConfig]\r\nBPP =\t16\r\n", "LauncherConfig", "BPP", "16"},
        {"[LauncherConfig]\r\nSOFTWARE_DEBUGLOG= 1\r\n", "LauncherConfig", "SOFTWARE_DEBUGLOG",
         "1"},
        {"[LauncherConfig]\r\nSOFTWARE_DEBUGLOG=1 \t\r\n", "LauncherConfig", "SOFTWARE_DEBUGLOG",
         "1"},
        {"[LauncherConfig]\r\nSOFTWARE_DEBUGLOG=01\r\n", "LauncherConfig", "SOFTWARE_DEBUGLOG",
         "01"},
        {"[launcherconfig]\r\n\tWidth\t=  800 \r\n", "LauncherConfig", "WIDTH", "800"},
        {"[ LauncherConfig ]\nGAMMA=2\n", "LAUNCHERCONFIG", "gamma", "2"},
        {"[LauncherConfig]\r\nNAME = a b\r\n", "LauncherConfig", "NAME", "a b"},
        {"[LauncherConfig]\r\nEMPTY=\r\n", "LauncherConfig", "EMPTY", ""},
        // Absent key, absent section, the key only in another section.
        {"[LauncherConfig]\r\nWIDTH=1\r\n", "LauncherConfig", "HEIGHT", std::nullopt},
        {"[Other]\r\nWIDTH=1\r\n", "LauncherConfig", "WIDTH", std::nullopt},
        {"WIDTH=1\r\n[LauncherConfig]\r\n[Other]\r\nWIDTH=2\r\n", "LauncherConfig", "WIDTH",
         std::nullopt},
        // The first of two equal keys counts; comment lines are no keys.
        {"[A]\r\nK=1\r\nK=2\r\n", "A", "K", "1"},
        {"[A]\r\n;K=1\r\nK=2\r\n", "A", "K", "2"},
        {"", "A", "K", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(profileGetString(c.text, c.section, c.key), c.value) << c.text << " / " << c.key;
}

TEST(ProfileFile, OnePairOfMatchingQuotesAroundAValueIsDropped)
{
    struct Case
    {
        const char* line;
        const char* value;
    };
    // The order matters: outer blanks are trimmed first, then one pair of equal quotes is dropped,
    // and nothing is trimmed after that. So \t"1280" followed by a blank gives 1280, while " 1280
    // " in quotes keeps its inner blanks. A pair needs two characters, which is why a single quote
    // survives as the value.
    const Case cases[] = {
        {"WIDTH=1280", "1280"},
        {"WIDTH=\"1280\"", "1280"},
        {"WIDTH='1280'", "1280"},
        {"WIDTH = \t\"1280\" ", "1280"},   // blanks around the quotes go first
        {"WIDTH=\" 1280 \"", " 1280 "},      // blanks inside the quotes belong to the value
        {"WIDTH=\"\"", ""},
        {"WIDTH=''", ""},
        {"WIDTH=\"", "\""},                  // a lone quote is no pair
        {"WIDTH=\"1280", "\"1280"},
        {"WIDTH=1280\"", "1280\""},
        {"WIDTH=\"1280'", "\"1280'"},        // two different quotes do not match
        {"WIDTH=\"\"1280\"\"", "\"1280\""},  // one pair only
        {"WIDTH=a \"b\" c", "a \"b\" c"},    // quotes inside the value stay
        {"WIDTH=\"a\"b\"", "a\"b"},
    };
    for (const auto& c : cases) {
        // The header and line break are added here so that the section and key are found each time
        // and only the treatment of the value decides the result.
        const std::string text = std::string("[LauncherConfig]\r\n") + c.line + "\r\n";
        EXPECT_EQ(profileGetString(text, "LauncherConfig", "WIDTH"), c.value) << c.line;
    }
}

TEST(ProfileFile, WritesChangeOnlyTheLineConcerned)
{
    struct Case
    {
        // Printed when a case fails, since the texts themselves are hard to tell apart.
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    // A replaced line is rebuilt as KEY=value with the caller's spelling of the key and no blanks:
    // "  bpp = 16" becomes "BPP=32", and "BPP =\t16" becomes "BPP=16" although the value is the
    // same. The section header keeps its own spelling. A replaced line also keeps the break it
    // had, be it CRLF, LF or none at all, whereas an added line ends in CRLF.
    const Case cases[] = {
        {"existing key replaced in place, every other line kept in order", kDefaultDat,
         "LauncherConfig", "BPP", "16",
         "[LauncherConfig]\r\nWIDTH = 1920\r\nHEIGHT = 1080\r\nBPP=16\r\nFREQUENCY = 60\r\n"
         "SOFTWARE_CURSOR = 0\r\nVISIBILITY =\t3\r\nSOFTWARE_TILING = 0\r\nSHADOW_LEVEL =\t5\r\n"
         "MUSIC_VOLUME =\t5\r\nVOICE_VOLUME =\t5\r\nGAMMA =\t1\r\nUSE_DEFAULT_IME = 0\r\n"},
        {"a key of another case is the same key", "[launcherconfig]\r\n  bpp = 16\r\nX=1\r\n",
         "LauncherConfig", "BPP", "32", "[launcherconfig]\r\nBPP=32\r\nX=1\r\n"},
        {"new key at the end of its section, before blank lines and the next section",
         "; top\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "a", "z", "3",
         "; top\r\n[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
        {"new key in an empty section", "[A]\r\n[B]\r\n", "A", "k", "v", "[A]\r\nk=v\r\n[B]\r\n"},
        {"missing section created at the end", "[B]\r\ny=2\r\n", "LauncherConfig", "WINDOWED", "0",
         "[B]\r\ny=2\r\n[LauncherConfig]\r\nWINDOWED=0\r\n"},
        {"empty file", "", "LauncherConfig", "WINDOWED", "0", "[LauncherConfig]\r\nWINDOWED=0\r\n"},
        {"unended last line gets its break before an appended key", "[A]\r\nx=1", "A", "y", "2",
         "[A]\r\nx=1\r\ny=2\r\n"},
        {"unended last line replaced stays unended", "[A]\r\nx=1", "A", "x", "5", "[A]\r\nx=5"},
        {"unended file before a new section", "[B]\r\ny=2", "A", "k", "v",
         "[B]\r\ny=2\r\n[A]\r\nk=v\r\n"},
        {"LF-only lines keep their breaks", "[A]\nx=1\ny=2\n", "A", "x", "5", "[A]\nx=5\ny=2\n"},
        {"only the first of two equal keys changes", "[A]\r\nk=1\r\nk=2\r\n", "A", "K", "9",
         "[A]\r\nK=9\r\nk=2\r\n"},
        {"the same key in another section is left alone", "[B]\r\nk=1\r\n[A]\r\nk=2\r\n", "A", "k",
         "9", "[B]\r\nk=1\r\n[A]\r\nk=9\r\n"},
        {"value trimmed like a read would", "[A]\r\n", "A", "k", " 7\t", "[A]\r\nk=7\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(profileSetString(c.before, c.section, c.key, c.value), c.after) << c.name;
}

// Section, key and value are checked before anything is stored, and a bad one throws instead of
// being cleaned up.
TEST(ProfileFile, RefusesWhatCannotBeStoredOnOneLine)
{
    // Written as it is, this value would add a second line that later reads as a key of its own.
    EXPECT_THROW(profileSetString("", "A", "k", "1\r\nEVIL=1"), std::invalid_argument);
    // The break is at the very end of the key, so this also shows that it is refused and not
    // trimmed away like a blank.
    EXPECT_THROW(profileSetString("", "A", "k\n", "1"), std::invalid_argument);
    // A stored line k=x=1 would be read back as key k with the value x=1.
    EXPECT_THROW(profileSetString("", "A", "k=x", "1"), std::invalid_argument);
    // Trimming leaves nothing of this key, and a line without a name could not be looked up again.
    EXPECT_THROW(profileSetString("", "A", "  ", "1"), std::invalid_argument);
    // The bracket would close the header early, so the section could not be found under the name
    // given.
    EXPECT_THROW(profileSetString("", "A]", "k", "1"), std::invalid_argument);
}

TEST(ProfileFile, FileReadsAndWrites)
{
    kelra::test::TempDir dir;
    const auto file = dir / "settings.ini";
    // A missing file reads as the fallback and is created by the first write.
    EXPECT_EQ(readProfileString(file, "A", "k", "none"), "none");
    // The pairs take effect in order, with k given twice. k=1 and j=2 are added, then k=3 replaces
    // the first line where it stands, so the file has k before j and holds k only once.
    writeProfileStrings(file, "A", {{"k", "1"}, {"j", "2"}, {"k", "3"}});
    EXPECT_EQ(dir.read("settings.ini"), "[A]\r\nk=3\r\nj=2\r\n");
    // The lookup through a file ignores case just as the one on text does.
    EXPECT_EQ(readProfileString(file, "a", "K", "none"), "3");
    EXPECT_EQ(readProfileString(file, "A", "missing", "none"), "none");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(dir.snapshot().size(), 1u);
}
