// The Content-Range a continued download is kept by: only a range that runs from the bytes
// already on the disk to the file's end continues it; anything else starts it over.

#include "kelra/core/update/ContentRange.h"

#include <gtest/gtest.h>

namespace {

TEST(ContentRange, OnlyARangeFromTheOffsetToTheEndContinuesTheFile)
{
    const struct
    {
        const char* range;
        std::int64_t from;
        bool continues;
    } cases[] = {
        {"bytes 100-199/200", 100, true},
        {"bytes 100-199/*", 100, true},
        {"bytes 0-0/1", 0, true},
        {"bytes 4294967296-6442450944/6442450945", 4294967296LL, true},
        {"bytes 0-9223372036854775806/9223372036854775807", 0, true},
        {"bytes 100-199/300", 100, false}, // not to the end
        {"bytes 99-199/200", 100, false},  // not from the offset
        {"bytes 100-99/100", 100, false},
        {"bytes 100-199/200 ", 100, false},
        {"bytes 100-199", 100, false},
        {"bytes */200", 100, false},
        {"Bytes 100-199/200", 100, false},
        {"bytes  100-199/200", 100, false},
        {"bytes 0-9223372036854775807/*", 0, true},
        {"bytes 0-9223372036854775807/9223372036854775808", 0, false},
        // Signs are no digits, though the number reader takes "-0" for zero.
        {"bytes -0-99/100", 0, false},
        {"bytes 0--0/1", 0, false},
        {"bytes 0-0/-1", 0, false},
        {"bytes 0-0/+1", 0, false},
        {"bytes +0-0/1", 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kelra::update::RunsFromToEnd(c.range, c.from), c.continues)
            << c.range << " from " << c.from;
}

} // namespace
