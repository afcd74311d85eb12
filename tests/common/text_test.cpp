#include "kelra/common/Text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using kelra::SplitLines;
using kelra::Trim;

TEST(Text, TrimRemovesControlCharactersAtBothEndsOnly)
{
    EXPECT_EQ(Trim(" \t\r\n a b \x01"), "a b");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(Trim("\x1f"), "");
}

TEST(Text, SplitLinesKeepsInnerEmptyLinesAndDropsTheFinalBreak)
{
    struct Case
    {
        const char* body;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"\n", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitLines(c.body), c.lines) << c.body;
}

TEST(Text, SplitParametersAsTheStartedProgramsRuntimeParses)
{
    using V = std::vector<std::string>;
    struct Case
    {
        std::string text;
        V args;
    };
    const Case cases[] = {
        {"", V{}},
        {" \t ", V{}},
        {"1", V{"1"}},
        {"  a \t  b  ", V{"a", "b"}},
        // Quotes group blanks and are dropped, also in the middle of an argument.
        {R"("C:\Program Files\kelra2" next)", V{R"(C:\Program Files\kelra2)", "next"}},
        {R"(a"b c"d e)", V{"ab cd", "e"}},
        {R"("")", V{""}},
        {R"(a "" b)", V{"a", "", "b"}},
        {R"("open ended)", V{"open ended"}},
        // Inside quotes a doubled quote is one literal quote; outside it opens and closes.
        {R"("say ""hi""")", V{R"(say "hi")"}},
        {R"(a""b)", V{"ab"}},
        // Backslashes count only before a quote: 2n give n and the quote groups, 2n+1 give n
        // and a literal quote.
        {R"(a\b c\\d)", V{R"(a\b)", R"(c\\d)"}},
        {R"(a\"b)", V{R"(a"b)"}},
        {R"(a\\"b c")", V{R"(a\b c)"}},
        {R"(a\\\"b c)", V{R"(a\"b)", "c"}},
        {R"("trailing\\" x)", V{R"(trailing\)", "x"}},
        {R"(end\)", V{R"(end\)"}},
        {"token=ab\xC3\xA7 --log", V{"token=ab\xC3\xA7", "--log"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kelra::SplitParameters(c.text), c.args) << c.text;
}
