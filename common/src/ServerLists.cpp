/*
 * Builds the addresses under which server lists are requested, and converts the lists between text
 * and structs. The Parse functions cut a body or line at its bars and equals sign through the
 * three Text helpers, and the Format functions write the same shapes back. Input of another shape
 * raises no error: it yields empty fields, the whole text or a fixed default.
 */
#include "kelra/common/ServerLists.h"

#include "LocaleFormat.h"
#include "kelra/common/Text.h"

#include <cstdio>

namespace kelra {

namespace {

std::tm localTm(std::time_t when)
{
    return detail::localTime(when);
}

} // namespace

std::string MakeRequestStamp(std::time_t dateReading, std::time_t timeReading)
{
    const std::tm d = localTm(dateReading);
    const std::tm t = localTm(timeReading);
    char buf[32];
    // tm_mon counts from 0 and tm_year from 1900, hence the offsets: 5 March 2024, 14:07:09 gives
    // 05032024140709.
    std::snprintf(buf, sizeof buf, "%02d%02d%04d%02d%02d%02d", d.tm_mday, d.tm_mon + 1,
                  d.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string MakeRequestStamp()
{
    const std::time_t dateReading = std::time(nullptr);
    const std::time_t timeReading = std::time(nullptr);
    return MakeRequestStamp(dateReading, timeReading);
}

// Nothing is escaped and no slash is added, so the caller's parts must already fit a URL.
// LoadSettings strips slashes from the end of the base for this reason.
std::string ListUrl(std::string_view baseUrl, std::string_view listName, std::string_view stamp)
{
    std::string url(baseUrl);
    url += kListFolder;
    url += listName;
    url += "?v=";
    url += stamp;
    return url;
}

std::string TextBeforeBar(std::string_view line)
{
    const auto bar = line.find('|');
    if (bar == std::string_view::npos)
        return {};
    return Trim(line.substr(0, bar));
}

std::string TextBetweenBars(std::string_view line)
{
    const auto first = line.find('|');
    if (first == std::string_view::npos)
        return std::string(line);
    // The outermost bars count, so "a|b|c|d" gives "b|c". With a single bar both searches meet and
    // the result is empty; without one the whole line comes back untrimmed.
    const auto last = line.rfind('|');
    if (last == first)
        return {};
    return std::string(line.substr(first + 1, last - first - 1));
}

std::string TextAfterEquals(std::string_view line)
{
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return Trim(line);
    return Trim(line.substr(eq + 1));
}

bool ParseActive(std::string_view body)
{
    // The match is exact, so "1" followed by a line end counts as inactive; FormatActive therefore
    // writes none.
    return body == "1";
}

LauncherInfo ParseZulLauncher(std::string_view body)
{
    LauncherInfo info;
    info.url = TextBeforeBar(body);
    const auto bar = body.find('|');
    info.crc = bar == std::string_view::npos ? Trim(body) : Trim(body.substr(bar + 1));
    return info;
}

CatalogueEntry ParseCatalogueLine(std::string_view line)
{
    // The label before the equals sign is dropped: "u|l|name=c" gives u, l and c. The first equals
    // sign of the whole line decides, so neither u nor l may hold one.
    return {TextBeforeBar(line), TextBetweenBars(line), TextAfterEquals(line)};
}

std::string ParseLastVersion(std::string_view body)
{
    // Text not starting with V, such as an HTML page, counts as version "0".
    if (body.empty() || body.front() != 'V')
        return "0";
    return TextAfterEquals(body);
}

std::string ParseCurrentVersion(std::string_view body)
{
    if (body.empty() || body.front() != 'V')
        return "2.0.0";
    std::string value = TextAfterEquals(body);
    // Unlike ParseLastVersion, a bare "Version=" also falls back to the default here.
    return value.empty() ? "2.0.0" : value;
}

// Lines end in CR LF; the readers (SplitLines, the trims) take any line end.
constexpr std::string_view kLineEnd = "\r\n";

std::string FormatActive(bool active)
{
    return active ? "1" : "0";
}

std::string FormatZulLauncher(const LauncherInfo& launcher)
{
    return launcher.url + "|" + launcher.crc + std::string(kLineEnd);
}

std::string FormatLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + std::string(kLineEnd);
    return text;
}

std::string FormatCatalogueLine(const CatalogueEntry& entry, std::string_view label)
{
    return entry.url + "|" + entry.local + "|" + std::string(label) + "=" + entry.crc +
           std::string(kLineEnd);
}

std::string FormatVersion(std::string_view version)
{
    return "Version=" + std::string(version) + std::string(kLineEnd);
}

} // namespace kelra
