// An answer's head read line by line as libcurl hands the lines over: what reaches the engine
// of a server's odd or hostile header values.

#include "kelra/net/ResponseHead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Feeds header lines one at a time into a state that the caller keeps, as a transfer would, and
// checks what was gathered. A status line starts an answer, header lines fill it in, and the blank
// line makes the reader return true. ReadHead serves the tests that need only the final state; the
// other test calls the reader itself to see each return value.
kelra::ResponseHeadState ReadHead(const std::vector<std::string>& lines)
{
    kelra::ResponseHeadState state;
    for (const auto& line : lines)
        kelra::ReadResponseHeadLine(line, state);
    return state;
}

TEST(ResponseHead, ContentLengthIsAPlainNumberOrNone)
{
    // Surrounding blanks are dropped, and whatever is not wholly digits gives -1. INT64_MAX is
    // still accepted, while one more would overflow and counts as no length.
    const struct
    {
        const char* value;
        std::int64_t length;
    } cases[] = {
        {"42", 42},
        {"  0 \t", 0},
        {"9223372036854775807", INT64_MAX},
        {"-42", -1},
        {"-1", -1},
        {"12x", -1},
        {"", -1},
        {"9223372036854775808", -1},
    };
    for (const auto& c : cases) {
        const auto state =
            ReadHead({"HTTP/1.1 200 OK\r\n", std::string("Content-Length: ") + c.value + "\r\n"});
        EXPECT_EQ(state.contentLength, c.length) << "Content-Length: " << c.value;
    }
}

TEST(ResponseHead, TheBlankLineEndsAnAnswerWithItsStatusAndHeaders)
{
    kelra::ResponseHeadState state;
    EXPECT_FALSE(kelra::ReadResponseHeadLine("HTTP/1.1 100 Continue\r\n", state));
    // An interim 100 answer also ends with true, so a caller has to look at the status to tell it
    // from the final one.
    EXPECT_TRUE(kelra::ReadResponseHeadLine("\r\n", state));
    EXPECT_EQ(state.head.status, 100);
    for (const char* line : {"HTTP/1.1 206 Partial\r\n", "content-range:  bytes 1-2/3 \r\n",
                             "ETag: \"x\"\r\n", "Last-Modified: \tyesterday\r\n",
                             "Content-Length: 2\r\n"})
        EXPECT_FALSE(kelra::ReadResponseHeadLine(line, state)) << line;
    // A bare line feed ends the head just as "\r\n" does.
    EXPECT_TRUE(kelra::ReadResponseHeadLine("\n", state));
    EXPECT_EQ(state.head.status, 206);
    EXPECT_EQ(state.head.contentLength, 2);
    EXPECT_EQ(state.head.contentRange, "bytes 1-2/3");
    EXPECT_EQ(state.head.etag, "\"x\"");
    EXPECT_EQ(state.head.lastModified, "yesterday");
    // A new answer forgets the last one's headers.
    kelra::ReadResponseHeadLine("HTTP/1.1 200 OK\r\n", state);
    EXPECT_EQ(state.contentLength, -1);
    EXPECT_EQ(state.head.contentRange, "");
}

} // namespace
