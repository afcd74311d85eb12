#include "../LocaleFormat.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <mutex>
#include <string>

namespace kelra::detail {

namespace {

// The program's LC_TIME/LC_CTYPE are taken from the environment once, without touching the
// rest of the process's locale.
locale_t userLocale()
{
    static locale_t loc = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
        if (!l)
            l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

char dateSeparator()
{
    const char* fmt = nl_langinfo_l(D_FMT, userLocale());
    // The separator is the first character after the first conversion ("%d/%m/%y" -> '/').
    for (const char* p = fmt; p && *p; ++p) {
        if (*p == '%' && p[1] && p[2] && p[2] != '%')
            return p[2];
    }
    return '/';
}

std::tm localTm(std::time_t when)
{
    return localTime(when);
}

} // namespace

std::tm localTime(std::time_t when)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    return tm;
}

std::string formatLocalDate(std::time_t when)
{
    const std::tm tm = localTm(when);
    const char sep = dateSeparator();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%c%02d%c%02d", tm.tm_mday, sep, tm.tm_mon + 1, sep,
                  (tm.tm_year % 100 + 100) % 100);
    return buf;
}

std::string formatLocalLongTime(std::time_t when)
{
    const std::tm tm = localTm(when);
    char buf[64];
    const std::size_t n = strftime_l(buf, sizeof buf, nl_langinfo_l(T_FMT, userLocale()), &tm,
                                     userLocale());
    if (n == 0) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    return buf;
}

std::string toLocaleCharset(const std::string& utf8)
{
    // Modern systems run a UTF-8 locale; the log then keeps the text as it is.
    return utf8;
}

char decimalSeparator()
{
    const char* p = nl_langinfo_l(RADIXCHAR, userLocale());
    return (p && *p) ? *p : '.';
}

} // namespace kelra::detail
