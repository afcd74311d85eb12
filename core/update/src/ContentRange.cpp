#include "kelra/core/update/ContentRange.h"

#include <charconv>

namespace kelra::update {

namespace {

// Digits only: the number reader alone would also take a sign ("-0" for zero).
bool ReadNumber(std::string_view& text, std::int64_t& value)
{
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || value < 0)
        return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

} // namespace

bool RunsFromToEnd(std::string_view range, std::int64_t from)
{
    constexpr std::string_view kUnit = "bytes ";
    if (!range.starts_with(kUnit))
        return false;
    range.remove_prefix(kUnit.size());
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (!ReadNumber(range, first) || !range.starts_with('-'))
        return false;
    range.remove_prefix(1);
    if (!ReadNumber(range, last) || !range.starts_with('/') || first != from || last < first)
        return false;
    range.remove_prefix(1);
    if (range == "*")
        return true;
    // Compared as last == size - 1: last + 1 overflows for a last of INT64_MAX.
    std::int64_t size = 0;
    return ReadNumber(range, size) && range.empty() && size > 0 && last == size - 1;
}

} // namespace kelra::update
