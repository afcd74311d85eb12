#pragma once
// UTF-8 texts of the shared code as the wide texts Win32 takes, and back.

#include <string>
#include <string_view>

namespace kelra::winui {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

} // namespace kelra::winui
