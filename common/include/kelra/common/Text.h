#pragma once
// Text helpers shared by both programs. Texts are UTF-8 std::string inside the programs.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelra {

// Removes every character with a code of 32 or below from both ends.
std::string Trim(std::string_view text);

// Splits at CR LF, lone CR and lone LF. A break at the very end adds no empty line; an empty
// line elsewhere stays, in its place.
std::vector<std::string> SplitLines(std::string_view body);

bool IsValidUtf8(std::string_view bytes);
// Windows-1252 bytes -> UTF-8 (undefined bytes map to U+FFFD).
std::string Cp1252ToUtf8(std::string_view bytes);
// UTF-8 -> Windows-1252 bytes; characters it lacks become '?'.
std::string Utf8ToCp1252(std::string_view text);
// Code page 437 bytes -> UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);
// A body as received: UTF-8 when valid, else Windows-1252.
std::string DecodeBody(std::string_view bytes);

// A parameter text split into arguments the way a started program's C runtime parses its
// command line on Windows: blanks and tabs separate; double quotes group blanks and are
// dropped ("" inside quotes is one literal quote); 2n backslashes before a quote give n and
// the quote groups, 2n+1 give n and a literal quote; other backslashes stay as they are.
// Nothing but blanks gives no argument; "" gives one empty argument.
std::vector<std::string> SplitParameters(std::string_view parameters);

// A path from UTF-8 text (a name from a server list or an archive). A path made from a plain
// std::string reads it in the system's narrow code page, which on Windows is not UTF-8.
inline std::filesystem::path PathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The path as UTF-8 text, whatever the system's narrow code page.
inline std::string PathToUtf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace kelra
