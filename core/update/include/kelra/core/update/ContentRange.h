#pragma once
// The Content-Range of an answer to a continued download, as the server sent it.

#include <cstdint>
#include <string_view>

namespace kelra::update {

// True when the range says the body is the file from `from` to its end:
// "bytes <from>-<last>/<size>" with last + 1 = size (or a size given as "*").
bool RunsFromToEnd(std::string_view range, std::int64_t from);

} // namespace kelra::update
