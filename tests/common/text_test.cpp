#include "kelra/common/Text.h"

#include <gtest/gtest.h>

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
