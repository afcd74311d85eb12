#pragma once
// The update server's lists: where they are, how they are asked for, and their formats, read
// and written. Read by the launcher's update engine and the updater program, written by the
// publisher, so what one writes the other reads back by the same rules.

#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelra {

inline constexpr const char* kListFolder = "/update/vardo_2.0.0.1/inc/";
inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:12.0) Gecko/20100101 Firefox/12.0";
inline constexpr const char* kDownloadAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// "ddmmyyyy" of one clock reading followed by "hhnnss" of a second one: 14 digits.
std::string MakeRequestStamp();
std::string MakeRequestStamp(std::time_t dateReading, std::time_t timeReading);

// UpdateBaseUrl + list folder + name + "?v=" + stamp.
std::string ListUrl(std::string_view baseUrl, std::string_view listName, std::string_view stamp);

// Field rules. Trim removes characters with codes 32 and below at both ends.
std::string TextBeforeBar(std::string_view line);   // before the first "|", trimmed; "" without "|"
std::string TextBetweenBars(std::string_view line); // between first and last "|", untrimmed
std::string TextAfterEquals(std::string_view line); // after the first "=", trimmed; whole line trimmed without "="

bool ParseActive(std::string_view body); // exactly "1"

struct LauncherInfo
{
    std::string url; // TextBeforeBar of the body
    std::string crc; // everything after the first "|", trimmed (whole body trimmed without "|")
};
LauncherInfo ParseZulLauncher(std::string_view body);

struct CatalogueEntry
{
    std::string url;   // ListFiles
    std::string local; // LocalSave
    std::string crc;   // CheckSum
};
CatalogueEntry ParseCatalogueLine(std::string_view line);

std::string ParseLastVersion(std::string_view body);    // "0" unless the body starts with "V"
std::string ParseCurrentVersion(std::string_view body); // "2.0.0" when empty or not "V..."

// The writing side. Each text reads back through the parser above to the values it was made
// from, as long as they keep to what the formats can carry: no line breaks anywhere; no blank
// at either end of a URL, CRC or version; no "|" in a URL, label or CRC (the local path runs to
// the line's last "|"); no "=" in a URL, local path or label (the CRC begins after the line's
// first "="). The publisher refuses values that do not, and its CRCs are hex digits.
// active.ini: "1" or "0", without a line end.
std::string FormatActive(bool active);
// zullauncher.ini: "url|crc" and a line end.
std::string FormatZulLauncher(const LauncherInfo& launcher);
// folders.ini: each line and its line end.
std::string FormatLines(const std::vector<std::string>& lines);
// One files.ini line with its line end: "url|local|label=crc". The launcher never reads the
// label; the publisher puts the file's size there for whoever reads the catalogue.
std::string FormatCatalogueLine(const CatalogueEntry& entry, std::string_view label);
// last_version.ini and current_version.ini: "Version=" and the value, and a line end.
std::string FormatVersion(std::string_view version);

} // namespace kelra
