// An HTTP answer's head as the client reads it line by line, and the Content-Range the engine
// decides a continued download by.

#include "FuzzCheck.h"
#include "kelra/core/update/ContentRange.h"
#include "kelra/net/ResponseHead.h"

#include <charconv>
#include <string>

namespace {

bool Digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool EndsClean(const std::string& value)
{
    return value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                             value.back() != '\r' && value.back() != '\n' &&
                             value.back() != ' ' && value.back() != '\t');
}

void CheckHead(std::string_view text)
{
    kelra::ResponseHeadState state;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line =
            text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
        text.remove_prefix(line.size());
        const bool end = kelra::ReadResponseHeadLine(line, state);
        KELRA_FUZZ_CHECK(state.contentLength >= -1);
        if (end) {
            KELRA_FUZZ_CHECK(state.head.status == state.status);
            KELRA_FUZZ_CHECK(state.head.contentLength == state.contentLength);
        }
        for (const std::string* value :
             {&state.head.etag, &state.head.lastModified, &state.head.contentRange})
            KELRA_FUZZ_CHECK(EndsClean(*value));
    }
}

// A range taken as continuing the file is "bytes <from>-<last>/<size or *>" in plain digits,
// from `from` and running to the size's end.
void CheckRange(std::string_view range, std::int64_t from)
{
    if (!kelra::update::RunsFromToEnd(range, from))
        return;
    KELRA_FUZZ_CHECK(range.starts_with("bytes "));
    std::string_view rest = range.substr(6);
    const auto dash = rest.find('-');
    const auto slash = rest.find('/');
    KELRA_FUZZ_CHECK(dash != std::string_view::npos && slash != std::string_view::npos &&
                     dash < slash);
    const std::string_view first = rest.substr(0, dash);
    const std::string_view last = rest.substr(dash + 1, slash - dash - 1);
    const std::string_view size = rest.substr(slash + 1);
    KELRA_FUZZ_CHECK(Digits(first) && Digits(last) && (size == "*" || Digits(size)));
    std::int64_t firstValue = -1;
    std::from_chars(first.data(), first.data() + first.size(), firstValue);
    KELRA_FUZZ_CHECK(firstValue == from);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = kelra::fuzz::AsText(data, size);
    CheckHead(text);

    // The input as the range itself, tried from 0 and from the offset it names.
    CheckRange(text, 0);
    if (text.starts_with("bytes ")) {
        std::int64_t from = 0;
        std::string_view digits = text.substr(6);
        if (!digits.empty() && digits.front() == '-')
            digits.remove_prefix(1);
        std::from_chars(digits.data(), digits.data() + digits.size(), from);
        CheckRange(text, from);
    }
    return 0;
}
