#pragma once
// The update server's lists: where they are, how they are asked for, and their formats.
// Shared by the launcher's update engine and the updater program.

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

} // namespace kelra
