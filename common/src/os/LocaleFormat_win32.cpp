/*
 * Formats dates, times and text by the Windows user's settings. Both formatters start from
 * localTime and return UTF-8. toLocaleCharset goes from UTF-8 through UTF-16 to the ANSI code
 * page, and a failed conversion comes out as an empty string rather than an error.
 */
#include "../LocaleFormat.h"

#include <cstdio>
#include <string>
#include <windows.h>

namespace kelra::detail {

namespace {

// The first call only measures and the second fills; lengths are passed explicitly, so no
// terminator is counted. Empty input returns early because the API treats a length of 0 as an
// error.
std::wstring utf8ToWide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                              n);
    return wide;
}

std::string wideToCodePage(const std::wstring& wide, UINT codePage)
{
    if (wide.empty())
        return {};
    const int n = ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                              n, nullptr, nullptr);
    return out;
}

// The returned count includes the terminator: "." gives 2 and yields one character, while 0 is a
// failure and 1 an empty setting.
std::wstring localeInfo(LCTYPE type)
{
    wchar_t buf[128] = {};
    const int n = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buf, 128);
    return n > 1 ? std::wstring(buf, static_cast<std::size_t>(n - 1)) : std::wstring();
}

// tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1; weekdays start with
// Sunday as 0 in both.
SYSTEMTIME toSystemTime(const std::tm& tm)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    return st;
}

} // namespace

std::tm localTime(std::time_t when)
{
    std::tm tm{};
    localtime_s(&tm, &when);
    return tm;
}

std::string formatLocalDate(std::time_t when)
{
    const std::tm tm = localTime(when);
    const std::wstring sepWide = localeInfo(LOCALE_SDATE);
    // The separator may be several characters, hence a string: with ". " 5 March 2024 gives "05.
    // 03. 24". The order stays day, month, year whatever the locale.
    const std::string sep = sepWide.empty() ? std::string("/") : wideToCodePage(sepWide, CP_UTF8);
    char buf[16];
    std::string out;
    std::snprintf(buf, sizeof buf, "%02d", tm.tm_mday);
    out += buf;
    out += sep;
    std::snprintf(buf, sizeof buf, "%02d", tm.tm_mon + 1);
    out += buf;
    out += sep;
    // Adding 100 keeps the remainder from going negative: tm_year 105 gives 05, and -1 gives 99.
    std::snprintf(buf, sizeof buf, "%02d", (tm.tm_year % 100 + 100) % 100);
    out += buf;
    return out;
}

std::string formatLocalLongTime(std::time_t when)
{
    const std::tm tm = localTime(when);
    const SYSTEMTIME st = toSystemTime(tm);
    wchar_t buf[128] = {};
    // No flags and no format: the user's long time format.
    const int n = ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, buf, 128);
    if (n <= 1) {
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
        return fallback;
    }
    return wideToCodePage(std::wstring(buf, static_cast<std::size_t>(n - 1)), CP_UTF8);
}

std::string toLocaleCharset(const std::string& utf8)
{
    // The ANSI code page; characters it lacks become its default character, one for each.
    std::wstring wide = utf8ToWide(utf8);
    const UINT codePage = ::GetACP();
    if (codePage != CP_UTF8) {
        // A character beyond the 16-bit range is two UTF-16 units, which the conversion would
        // turn into two default characters; no ANSI code page but UTF-8 has such characters.
        std::wstring single;
        single.reserve(wide.size());
        for (std::size_t i = 0; i < wide.size(); ++i) {
            const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() &&
                              wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
            // U+1F600, stored as D83D DE00, becomes one U+FFFD, and the extra step of i passes
            // over its second half.
            single += pair ? L'\xFFFD' : wide[i];
            i += pair ? 1 : 0;
        }
        wide.swap(single);
    }
    return wideToCodePage(wide, codePage);
}

char decimalSeparator()
{
    const std::wstring sep = localeInfo(LOCALE_SDECIMAL);
    // Only an ASCII separator fits the single char returned; otherwise a point is used.
    return (!sep.empty() && sep[0] < 0x80) ? static_cast<char>(sep[0]) : '.';
}

} // namespace kelra::detail
