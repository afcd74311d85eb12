#include "kelra/common/InstallNames.h"

#include <algorithm>
#include <array>

namespace kelra {

namespace {

// Kept by the launcher at the top of the installation folder. "launcher" is its state folder
// (the accepted release's sequence among others): nothing below it comes from a server.
// ".kelrastaging" is where archives that arrived ahead of their turn are unpacked.
constexpr std::array<std::string_view, 12> kReservedTopNames = {
    "kelra2launcher",     "kelra2launcher.exe", "zullauncher", "zullauncher.exe",
    "temp.data",          "kelra2.settings",    "kelra2.cfg",  "kelra2.dat",
    "kelra2launcher.err", "zullauncher.err",    "launcher",    ".kelrastaging"};

// Staged downloads, archives on their way to being unpacked, their resume notes and the
// archive reader's half-written entries, wherever they lie.
constexpr std::array<std::string_view, 4> kReservedSuffixes = {".zuldata", ".kelrapart",
                                                               ".kelraresume", ".kelra-part"};

// A part as the file system compares it: Windows ignores case and drops trailing dots and
// blanks, so "KELRA2.SETTINGS. " is the settings file there.
std::string comparable(std::string_view text)
{
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.remove_suffix(1);
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

} // namespace

std::optional<std::vector<std::string>> InstallNameParts(std::string_view name)
{
    if (name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        // Windows drops trailing dots and blanks from a part, so ".. " or "..." may name the
        // parent there: a part of nothing else is refused (a lone "." is skipped below).
        if (part != "." && !part.empty() && comparable(part).empty())
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

bool IsReservedInstallName(std::string_view name)
{
    const auto parts = InstallNameParts(name);
    if (!parts || parts->empty())
        return false;
    const std::string top = comparable(parts->front());
    if (std::find(kReservedTopNames.begin(), kReservedTopNames.end(), top) !=
        kReservedTopNames.end())
        return true;
    if (parts->size() == 1 && top.starts_with("kelra2launcher") && top.ends_with(".err"))
        return true;
    const std::string last = comparable(parts->back());
    return std::any_of(kReservedSuffixes.begin(), kReservedSuffixes.end(),
                       [&](std::string_view suffix) { return last.ends_with(suffix); });
}

} // namespace kelra
