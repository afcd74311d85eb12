#include "../LocaleFormat.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <string>
#include <strings.h>

namespace kelra::detail {

namespace {

// The user's time, character-type and number conventions, taken from the environment once and
// kept apart from the process's global locale (which the toolkit may change). Never freed:
// workers may log while the process exits.
locale_t userLocale()
{
    static const locale_t loc = [] {
        if (locale_t all = newlocale(LC_TIME_MASK | LC_CTYPE_MASK | LC_NUMERIC_MASK, "", nullptr))
            return all;
        // One broken variable (say an uninstalled LC_TIME) should not cost the others.
        locale_t l = newlocale(LC_ALL_MASK, "C", nullptr);
        for (const int mask : {LC_TIME_MASK, LC_CTYPE_MASK, LC_NUMERIC_MASK}) {
            const locale_t copy = duplocale(l);
            if (!copy)
                continue;
            if (const locale_t next = newlocale(mask, "", copy))
                l = next;
            else
                freelocale(copy);
        }
        return l;
    }();
    return loc;
}

// The character between the first two fields of the locale's date format ("%d.%m.%Y" -> '.').
char dateSeparator()
{
    const char* fmt = nl_langinfo_l(D_FMT, userLocale());
    if (!fmt)
        return '/';
    const char* p = std::strchr(fmt, '%');
    if (!p)
        return '/';
    ++p;
    // Flags and modifiers ("%-d", "%Od") come before the conversion letter.
    while (*p && std::strchr("-_0^#EO", *p))
        ++p;
    if (!*p)
        return '/';
    const unsigned char sep = static_cast<unsigned char>(p[1]);
    if (sep == 0 || sep == '%' || sep >= 0x80 || std::isalnum(sep))
        return '/';
    return static_cast<char>(sep);
}

bool isUtf8Name(const char* codeset)
{
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

// How many bytes at `p` (of `left`) make one unit for the default character: a whole
// well-formed UTF-8 sequence (a character the charset lacks), else the longest start of one
// that is still well formed (a cut-off sequence), else the one stray byte. A bad byte thus
// never takes the characters after it along.
std::size_t unitLength(const unsigned char* p, std::size_t left)
{
    const unsigned char lead = p[0];
    std::size_t length = 1;
    unsigned char low = 0x80, high = 0xBF; // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    }
    std::size_t taken = 1;
    while (taken < length && taken < left) {
        const unsigned char b = p[taken];
        const bool fits = taken == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits)
            break;
        ++taken;
    }
    return taken;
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
    const std::tm tm = localTime(when);
    const char sep = dateSeparator();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%c%02d%c%02d", tm.tm_mday, sep, tm.tm_mon + 1, sep,
                  (tm.tm_year % 100 + 100) % 100);
    return buf;
}

std::string formatLocalLongTime(std::time_t when)
{
    const std::tm tm = localTime(when);
    char buf[128];
    const char* fmt = nl_langinfo_l(T_FMT, userLocale());
    std::size_t n = 0;
    if (fmt && *fmt)
        n = strftime_l(buf, sizeof buf, fmt, &tm, userLocale());
    if (n == 0)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string toLocaleCharset(const std::string& utf8)
{
    const char* codeset = nl_langinfo_l(CODESET, userLocale());
    if (isUtf8Name(codeset) || !codeset || !*codeset)
        return utf8;
    const iconv_t cd = iconv_open(codeset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return utf8;

    std::string out;
    out.reserve(utf8.size());
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char chunk[256];
    while (inLeft > 0) {
        char* outPtr = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk, static_cast<std::size_t>(outPtr - chunk));
        if (rc != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // A character the charset lacks, or bytes that are not UTF-8: one '?' for each, the
        // way the system's conversion puts its default character.
        const std::size_t skip = unitLength(reinterpret_cast<const unsigned char*>(in), inLeft);
        out += '?';
        in += skip;
        inLeft -= skip;
    }
    char* outPtr = chunk;
    std::size_t outLeft = sizeof chunk;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft); // return to the initial shift state
    out.append(chunk, static_cast<std::size_t>(outPtr - chunk));
    iconv_close(cd);
    return out;
}

char decimalSeparator()
{
    const char* p = nl_langinfo_l(RADIXCHAR, userLocale());
    return (p && *p) ? *p : '.';
}

} // namespace kelra::detail
