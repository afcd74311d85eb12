// Page scripts, status texts, number formats, bar arithmetic, install paths.
#include "kelra/core/update/InstallPaths.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"
#include "kelra/core/update/UpdateEngine.h"

#include <gtest/gtest.h>

using namespace kelra::update;

// Quotes, backslashes, CR and LF are escaped so that a text cannot end the script's string early;
// tags and non-ASCII letters pass through unchanged.
TEST(PageScripts, StatusTextIsWrittenAsTheBodyOfADoubleQuotedString)
{
    struct Case
    {
        const char* text;
        const char* script;
    };
    // The right-hand column uses raw literals, so it shows the script exactly as the page receives
    // it. A quote in the text arrives as a backslash and a quote, which keeps the fifth row's
    // would-be call inside the string.
    const Case cases[] = {
        {"<font color=ce5815>x</font>", R"(appSetProgressInfo("<font color=ce5815>x</font>");)"},
        {"a\"b", R"(appSetProgressInfo("a\"b");)"},
        {"back\\slash", R"(appSetProgressInfo("back\\slash");)"},
        {"cr\rlf\n", R"(appSetProgressInfo("cr\rlf\n");)"},
        {"\");alert(1);//", R"(appSetProgressInfo("\");alert(1);//");)"},
        {"", R"(appSetProgressInfo("");)"},
        {"Versão ünï", R"(appSetProgressInfo("Versão ünï");)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressInfoScript(c.text), c.script) << c.text;
}

TEST(PageScripts, BarScriptHasOneBlankAfterTheCommaAndNothingAfterTheSemicolon)
{
    EXPECT_EQ(ProgressSizeScript(1, 682), "appSetProgressSize(1, 682);");
    EXPECT_EQ(ProgressSizeScript(2, 0), "appSetProgressSize(2, 0);");
    // The builder prints the number it is given and does no clamping, so keeping the value in
    // range is up to the caller.
    EXPECT_EQ(ProgressSizeScript(2, -5), "appSetProgressSize(2, -5);");
    EXPECT_EQ(kPlayGameStatusScript, "appPlayGameStatus(\"enable\");");
    EXPECT_EQ(kShowTermsScript, "appShowTerms();");
}

TEST(StatusTexts, FixedTextsByteForByte)
{
    EXPECT_EQ(kStatusFolders,
              "<font color=ce5815>Verificando Integridade dos Arquivos 1 de 3...</font>");
    EXPECT_EQ(kStatusFileList,
              "<font color=ce5815>Verificando Integridade dos Arquivos 2 de 3...</font>");
    EXPECT_EQ(kStatusScan,
              "<font color=ce5815>Verificando Integridade dos Arquivos 3 de 3...</font>");
    EXPECT_EQ(DownloadStatusText(1, 2), "<font color=ce5815>Baixando Arquivos 1 de 2...</font>");
    EXPECT_EQ(CompletionText("2.0.7"),
              "<font color=ce5815>O seu jogo está atualizado - Versão do jogo: 2.0.7</font>");
    // With an empty version the label stays and nothing follows it, which is what a run shows when
    // the version list could not be fetched.
    EXPECT_EQ(CompletionText(""),
              "<font color=ce5815>O seu jogo está atualizado - Versão do jogo: </font>");
}

TEST(StatusTexts, TransferTextUsesTheLocaleSeparator)
{
    // Sizes are in bytes and are shown in units of 1024 * 1024, while the rate is already in KB/s
    // and is just formatted.
    struct Case
    {
        std::int64_t received, expected;
        double rate;
        char sep;
        const char* text;
    };
    // 1572864 / 1048576 is 1.50. The separator replaces the decimal point in all three numbers,
    // and thousands are not grouped. In the last row 5 << 30 bytes are 5120 MB, and the rate
    // 0.0625 rounds up to 0.063.
    const Case cases[] = {
        {1572864, 1572864, 1536.0, '.',
         "<font color=ce5815>Baixando Arquivos 2 de 3</font> <font color=red>1.50 MB / 1.50 MB "
         "(1536.000 KB/s)</font>"},
        {1572864, 1572864, 1536.0, ',',
         "<font color=ce5815>Baixando Arquivos 2 de 3</font> <font color=red>1,50 MB / 1,50 MB "
         "(1536,000 KB/s)</font>"},
        {0, 0, 0.0, '.',
         "<font color=ce5815>Baixando Arquivos 2 de 3</font> <font color=red>0.00 MB / 0.00 MB "
         "(0.000 KB/s)</font>"},
        // Sizes past 4 GiB keep every digit.
        {5LL << 30, 6LL << 30, 0.0625, '.',
         "<font color=ce5815>Baixando Arquivos 2 de 3</font> <font color=red>5120.00 MB / 6144.00 "
         "MB (0.063 KB/s)</font>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferStatusText(2, 3, c.received, c.expected, c.rate, c.sep), c.text);
}

TEST(StatusTexts, NumberPatterns)
{
    EXPECT_EQ(FormatFixed2(0.004, '.'), "0.00");
    // 0.125 is exact in binary and so a true half; rounding to even would give 0.12 here.
    EXPECT_EQ(FormatFixed2(0.125, '.'), "0.13"); // halves away from zero
    EXPECT_EQ(FormatFixed2(1572864.0 / 1024 / 1024, '.'), "1.50");
    EXPECT_EQ(FormatFixed2(0.5, ','), "0,50");
    EXPECT_EQ(FormatFixed2(12.345678, '.'), "12.35");
    EXPECT_EQ(FormatRate(0.0, '.'), "0.000 KB/s");
    EXPECT_EQ(FormatRate(1234.56789, ','), "1234,568 KB/s");
}

TEST(StatusTexts, PageBarRoundsHalvesToTheEvenNeighbour)
{
    struct Case
    {
        std::int64_t position, maximum;
        int value;
    };
    // The value is position / maximum * 682. Halves go to the even neighbour, unlike in the number
    // formats above: 170.5 drops to 170 and 511.5 rises to 512. A maximum of 0 gives 0 instead of
    // a division by zero.
    const Case cases[] = {
        {1, 4, 170},              // 170.5 -> 170
        {2, 4, 341}, {3, 4, 512}, // 511.5 -> 512
        {4, 4, 682}, {0, 4, 0},
        {1, 3, 227},                              // 227.33
        {0, 0, 0},   {3LL << 31, 4LL << 31, 512}, // 64-bit sizes
    };
    for (const auto& c : cases)
        EXPECT_EQ(PageBarValue(c.position, c.maximum), c.value) << c.position << "/" << c.maximum;
    // This overload takes a percentage: 33 percent of 682 is 225.06, hence the 225 seen on bar 2
    // in the scenario tests.
    EXPECT_EQ(PageBarValue(33.0), 225);
    EXPECT_EQ(PageBarValue(66.0), 450);
    EXPECT_EQ(PageBarValue(100.0), 682);
}

TEST(StatusTexts, WholePercentNeverPassesAHundred)
{
    EXPECT_EQ(WholePercent(50, 100), 50);
    // More bytes than expected still show as 100.
    EXPECT_EQ(WholePercent(150, 100), 100);
    EXPECT_EQ(WholePercent(1, 3), 33);
    // Rounded to the nearest whole number, since 66.67 becomes 67 where cutting off would give 66.
    EXPECT_EQ(WholePercent(2, 3), 67);
    EXPECT_EQ(WholePercent(10, 0), 0);
    // Both numbers have their low 32 bits at zero, so a calculation in 32 bits would lose them
    // altogether.
    EXPECT_EQ(WholePercent(3LL << 32, 4LL << 32), 75);
}

TEST(InstallPaths, NamesFromTheServerStayInsideTheFolder)
{
    const std::filesystem::path base = "/games/kelra";
    struct Case
    {
        const char* name;
        const char* resolved; // nullptr: refused
    };
    // Backslashes count as separators on every platform, and single dots and doubled slashes are
    // folded away. Blanks are kept, as they are in the list parser's local path. Two dots are
    // refused as a part that climbs out of the folder, but are ordinary characters inside a name
    // such as data..x.
    const Case cases[] = {
        {"data/a.pak", "/games/kelra/data/a.pak"},
        {"data\\sub\\a.pak", "/games/kelra/data/sub/a.pak"},
        {"./data//a.pak", "/games/kelra/data/a.pak"},
        {" spaced name ", "/games/kelra/ spaced name "},
        {"temp.data", "/games/kelra/temp.data"},
        {"", "/games/kelra"},
        {"..", nullptr},
        {"../outside", nullptr},
        {"data/../../outside", nullptr},
        {"data\\..\\..\\outside", nullptr},
        {"/etc/passwd", nullptr},
        {"\\windows\\x", nullptr},
        {"C:\\x", nullptr},
        {"c:x", nullptr},
        // A drive letter in a later part leaves the folder when joined on Windows; a colon
        // after a name opens a stream of that file there.
        {"a/C:/b", nullptr},
        {"a\\C:\\b", nullptr},
        {"file:stream", nullptr},
        {"data/a.pak:x", nullptr},
        {"data..x/a..b", "/games/kelra/data..x/a..b"},
    };
    for (const auto& c : cases) {
        const auto got = ResolveInside(base, c.name);
        if (c.resolved)
            EXPECT_EQ(got, std::optional<std::filesystem::path>(c.resolved)) << c.name;
        else
            EXPECT_FALSE(got) << c.name;
    }
    // An empty name or ./ resolves to the installation folder itself, which is valid as a folder
    // but not as a file to write, so the file variant refuses both.
    EXPECT_FALSE(ResolveFileInside(base, ""));
    EXPECT_FALSE(ResolveFileInside(base, "./"));
    EXPECT_TRUE(ResolveFileInside(base, "a"));
}

TEST(CrcTexts, OnlyCanonicalNumbersCountAsAGivenCrc)
{
    // The last value, 2^32 - 1, is the largest a 32-bit CRC can have.
    for (const char* yes : {"0", "1", "1960029154", "4294967295"})
        EXPECT_TRUE(IsCrcText(yes)) << yes;
    // A leading zero, a sign, a blank or a trailing letter disqualifies the text, and 4294967296
    // is one past the range. The list parser keeps a text like 0123, so it is here that it stops
    // counting as a CRC.
    for (const char* no : {"", "0123", "4294967296", "12a", " 12", "-1", "99999999999"})
        EXPECT_FALSE(IsCrcText(no)) << no;
}
