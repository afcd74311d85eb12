#include "kelra/common/Crc32.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"

#include <ctime>
#include <gtest/gtest.h>
#include <regex>

namespace {

using namespace kelra;

TEST(ServerLists, ActiveOnlyForExactlyOne)
{
    EXPECT_TRUE(ParseActive("1"));
    for (const char* body : {"", "1\r\n", "1\n", " 1", "1 ", "0", "11", "true"})
        EXPECT_FALSE(ParseActive(body)) << body;
}

TEST(ServerLists, FieldRules)
{
    struct Case
    {
        std::string line;
        std::string before;  // TextBeforeBar
        std::string between; // TextBetweenBars
        std::string after;   // TextAfterEquals
    };
    const Case cases[] = {
        {"http://h/a.zul|data/a.bin|x=123", "http://h/a.zul", "data/a.bin", "123"},
        // Spaces next to the bars belong to the local path.
        {" http://h/a | data/a b |label = 42 \r", "http://h/a", " data/a b ", "42"},
        // Three bars: the middle one stays in the local path.
        {"u|p1|p2|l=1", "u", "p1|p2", "1"},
        // One bar: empty local path.
        {"u|rest=5", "u", "", "5"},
        // No bar: empty URL, the whole line as local path.
        {"nobar=9", "", "nobar=9", "9"},
        // No "=": the whole line, trimmed, as CRC text.
        {" u|p|l ", "u", "p", "u|p|l"},
        // The CRC begins after the first "=" of the line.
        {"u|p|l=1=2", "u", "p", "1=2"},
        {"", "", "", ""},
        {"|", "", "", "|"},
        {"||", "", "", "||"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextBeforeBar(c.line), c.before) << c.line;
        EXPECT_EQ(TextBetweenBars(c.line), c.between) << c.line;
        EXPECT_EQ(TextAfterEquals(c.line), c.after) << c.line;
        const CatalogueEntry e = ParseCatalogueLine(c.line);
        EXPECT_EQ(e.url, c.before);
        EXPECT_EQ(e.local, c.between);
        EXPECT_EQ(e.crc, c.after);
    }
}

TEST(ServerLists, CatalogueBlankLineGivesThreeEmptyFieldsInPlace)
{
    const auto lines = SplitLines("a|b|c=1\r\n\r\nd|e|f=2\r\n");
    ASSERT_EQ(lines.size(), 3u);
    const CatalogueEntry blank = ParseCatalogueLine(lines[1]);
    EXPECT_EQ(blank.url, "");
    EXPECT_EQ(blank.local, "");
    EXPECT_EQ(blank.crc, "");
    EXPECT_EQ(ParseCatalogueLine(lines[2]).local, "e");
}

TEST(ServerLists, ZulLauncher)
{
    struct Case
    {
        std::string body;
        std::string url;
        std::string crc;
    };
    const Case cases[] = {
        {"http://h/kelra2launcher.exe|3421780262", "http://h/kelra2launcher.exe", "3421780262"},
        {"  http://h/l.exe  |  123 \r\n", "http://h/l.exe", "123"},
        {"u|1|2", "u", "1|2"},
        {" 123 \n", "", "123"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const LauncherInfo info = ParseZulLauncher(c.body);
        EXPECT_EQ(info.url, c.url) << c.body;
        EXPECT_EQ(info.crc, c.crc) << c.body;
    }
}

TEST(ServerLists, Versions)
{
    struct Case
    {
        std::string body;
        std::string last;
        std::string current;
    };
    const Case cases[] = {
        {"Version=2001", "2001", "2001"},
        {"V= 2.0.5 \r\n", "2.0.5", "2.0.5"},
        {"V=", "", "2.0.0"},
        {"version=2001", "0", "2.0.0"},
        {" Version=2001", "0", "2.0.0"},
        {"", "0", "2.0.0"},
        {"V", "V", "V"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseLastVersion(c.body), c.last) << c.body;
        EXPECT_EQ(ParseCurrentVersion(c.body), c.current) << c.body;
    }
}

// What the publisher writes, the launcher reads back as it was written: each row goes through
// a writer, the line splitting of a fetched list, and the parser.
TEST(ServerLists, WrittenCatalogueReadsBackAsWritten)
{
    struct Case
    {
        CatalogueEntry entry;
        std::string label;
    };
    const std::string f = "http://h:8080/update/vardo_2.0.0.1/files/";
    const Case cases[] = {
        {{f + "a.bin", "a.bin", CrcText(0)}, "0"},
        {{f + "b.bin", "b.bin", CrcText(0xFFFFFFFFu)}, "12"},
        {{f + "c.bin", "c.bin", CrcText(0x0000ABCDu)}, "4096"},
        // Blanks inside a local path, and at its ends (the path is taken between the bars as
        // it stands).
        {{f + "My%20Game/a%20b.pak", "My Game/a b.pak", "7"}, "1"},
        {{f + "x", " spaced name ", "8"}, "1"},
        // UTF-8 names travel as their bytes.
        {{f + "m%C3%BAsica/a%C3%A7%C3%A3o.ogg", "música/ação.ogg", "9"}, "3"},
        {{f + "pack/%E6%97%A5%E6%9C%AC.zul", "pack/日本", "10"}, "5"},
        // The label is never read; it may be empty or hold blanks.
        {{f + "d.bin", "d.bin", "11"}, ""},
        {{f + "e.bin", "e.bin", "12"}, "a label with blanks"},
    };
    std::string catalogue;
    for (const auto& c : cases) {
        const std::string line = FormatCatalogueLine(c.entry, c.label);
        catalogue += line;
        const auto lines = SplitLines(line);
        ASSERT_EQ(lines.size(), 1u) << line;
        const CatalogueEntry back = ParseCatalogueLine(lines[0]);
        EXPECT_EQ(back.url, c.entry.url) << line;
        EXPECT_EQ(back.local, c.entry.local) << line;
        EXPECT_EQ(back.crc, c.entry.crc) << line;
    }
    // The whole list keeps its order and its line count.
    const auto lines = SplitLines(catalogue);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(ParseCatalogueLine(lines[i]).local, cases[i].entry.local);
    // An empty release: no line, nothing to read.
    EXPECT_TRUE(SplitLines(FormatLines({})).empty());
    EXPECT_EQ(FormatCatalogueLine({"u", "p", "1"}, "2"), "u|p|2=1\r\n");
}

TEST(ServerLists, WrittenListsReadBackAsWritten)
{
    using Lines = std::vector<std::string>;
    for (const Lines& folders : {Lines{}, Lines{"data"}, Lines{"My Game", "My Game/sub dir"},
                                 Lines{"música", "日本/ação"}, Lines{"", "a"}, Lines{"a", ""}})
        EXPECT_EQ(SplitLines(FormatLines(folders)), folders) << FormatLines(folders);

    for (const LauncherInfo& launcher :
         {LauncherInfo{"http://h/update/vardo_2.0.0.1/launcher/kelra2launcher", CrcText(0)},
          LauncherInfo{"https://h/l/My%20Launcher.exe", CrcText(0xFFFFFFFFu)}}) {
        const LauncherInfo back = ParseZulLauncher(FormatZulLauncher(launcher));
        EXPECT_EQ(back.url, launcher.url);
        EXPECT_EQ(back.crc, launcher.crc);
    }

    for (const char* version : {"0", "2001", "2.0.5", "2.1 beta", "versão ü"}) {
        EXPECT_EQ(ParseLastVersion(FormatVersion(version)), version);
        EXPECT_EQ(ParseCurrentVersion(FormatVersion(version)), version);
    }

    EXPECT_TRUE(ParseActive(FormatActive(true)));
    EXPECT_FALSE(ParseActive(FormatActive(false)));
}

TEST(ServerLists, StampAndUrl)
{
    std::tm date{};
    date.tm_year = 2025 - 1900;
    date.tm_mon = 11;
    date.tm_mday = 4;
    date.tm_hour = 12;
    date.tm_isdst = -1;
    std::tm time = date;
    time.tm_hour = 7;
    time.tm_min = 5;
    time.tm_sec = 9;
    const std::time_t d = std::mktime(&date);
    const std::time_t t = std::mktime(&time);
    EXPECT_EQ(MakeRequestStamp(d, t), "04122025070509");
    time.tm_hour = 23;
    EXPECT_EQ(MakeRequestStamp(d, std::mktime(&time)), "04122025230509");
    EXPECT_TRUE(std::regex_match(MakeRequestStamp(), std::regex(R"(\d{14})")));
    EXPECT_EQ(ListUrl("http://127.0.0.1:8080", "files.ini", "04122025070509"),
              "http://127.0.0.1:8080/update/vardo_2.0.0.1/inc/files.ini?v=04122025070509");
}

} // namespace
