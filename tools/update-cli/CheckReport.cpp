/*
 * Builds the text report of a check: it asks the HTTP client for the size of each queued file,
 * prints the files in queue order and closes with their count and summed size.
 */
#include "CheckReport.h"

#include "kelra/core/update/ServerListClient.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelra {

namespace {

// "1 234 567 bytes (1.18 MiB)": exact for comparing with the server, readable on the phone.
std::string sizeText(std::int64_t bytes)
{
    const std::string plain = std::to_string(bytes);
    std::string digits;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // A space goes in where the digits left are a multiple of three: 1234567 gets one before
        // index 1 (6 left) and index 4 (3 left). The test i > 0 keeps 123456 from starting with a
        // space.
        if (i > 0 && (plain.size() - i) % 3 == 0)
            digits += ' ';
        digits += plain[i];
    }
    char mib[32];
    std::snprintf(mib, sizeof mib, "%.2f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return digits + " bytes (" + mib + " MiB)";
}

} // namespace

void PrintCheckReport(std::ostream& out, HttpClient& http,
                      const std::deque<update::DownloadItem>& queue)
{
    if (queue.empty()) {
        out << "Up to date: nothing to download.\n";
        return;
    }
    out << "To download:\n";
    std::int64_t total = 0;
    bool allKnown = true;
    for (const auto& item : queue) {
        // Stays at -1 when the request throws; a size of 0 still counts as known.
        std::int64_t size = -1;
        try {
            size = http.announcedSize(item.url, update::DownloadHeaders());
        } catch (const std::exception&) {
            // Shown as unknown: the run itself would find out what the server does.
        }
        out << "  " << item.saveName << "  ";
        if (size >= 0) {
            out << sizeText(size) << "\n";
            total += size;
        } else {
            out << "size unknown\n";
            allKnown = false;
        }
    }
    // Unknown sizes add nothing to the total, so it is then a lower bound.
    out << queue.size() << (queue.size() == 1 ? " file, " : " files, ")
        << (allKnown ? "" : "at least ") << sizeText(total) << " in total.\n";
}

} // namespace kelra
