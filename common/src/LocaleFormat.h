#pragma once
// The user's regional formats, per operating system.

#include <ctime>
#include <string>

namespace kelra::detail {

// Thread-safe local time.
std::tm localTime(std::time_t when);
// "dd<sep>mm<sep>yy" with the user's date separator.
std::string formatLocalDate(std::time_t when);
// The user's long time format.
std::string formatLocalLongTime(std::time_t when);
// UTF-8 text -> the locale's character set (what the system's ANSI code page was).
std::string toLocaleCharset(const std::string& utf8);
// The user's decimal separator.
char decimalSeparator();

} // namespace kelra::detail
