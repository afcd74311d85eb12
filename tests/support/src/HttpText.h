#pragma once
// Pieces of HTTP text shared by the test server's message types and its connection loop.

#include <string>
#include <string_view>

namespace kelra::test::detail {

bool EqualsNoCase(std::string_view a, std::string_view b);
std::string TrimSpaces(std::string_view s);
const char* ReasonPhrase(int status);

} // namespace kelra::test::detail
