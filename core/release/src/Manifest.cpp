/*
 * Writes the signed part of a release manifest as text, reads it back and looks up entries by
 * path. Formatting sorts the entries and parsing demands strictly rising paths, so both sides
 * agree on one order and a path cannot occur twice. Signatures are not looked at here: the signing
 * code formats before it signs and parses after it has verified. Refusals are thrown as
 * ManifestError with its default fault, Unreadable.
 */
#include "kelra/core/release/Manifest.h"

#include <algorithm>
#include <charconv>

namespace kelra::release {

namespace {

constexpr std::string_view kHeader = "kelra-release-manifest 1";
constexpr std::string_view kSequence = "sequence ";
constexpr std::string_view kExpires = "expires ";

// A line break in a path would begin a new line of the manifest, so control characters are
// refused. Spaces and bytes from 0x80 up pass; without the unsigned cast the latter could be
// negative and look like control characters.
bool ValidPath(std::string_view path)
{
    return !path.empty() && std::none_of(path.begin(), path.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// The whole text must be digits that fit Number: "42x" and an overflowing value are false. A sign
// is refused up front because from_chars takes '-' for signed types. On false, value may already
// be changed ("42x" stores 42).
template <typename Number>
bool ParseNumber(std::string_view text, Number& value)
{
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Only the first two spaces separate fields, so "5 <digest> a b.zul" has the path "a b.zul".
ManifestEntry ParseEntry(std::string_view line, std::size_t number)
{
    const auto fail = [&] {
        return ManifestError("manifest line " + std::to_string(number) + " is not an entry");
    };
    const auto space1 = line.find(' ');
    if (space1 == std::string_view::npos)
        throw fail();
    const auto space2 = line.find(' ', space1 + 1);
    if (space2 == std::string_view::npos)
        throw fail();
    ManifestEntry entry;
    entry.path = std::string(line.substr(space2 + 1));
    if (!ParseNumber(line.substr(0, space1), entry.size) || entry.size < 0 ||
        !FromHex(line.substr(space1 + 1, space2 - space1 - 1), entry.sha256) ||
        !ValidPath(entry.path))
        throw fail();
    return entry;
}

} // namespace

// Searches one by one, so it also works on a manifest built in any order. The pointer leads into
// entries and is void once that vector changes.
const ManifestEntry* Manifest::find(std::string_view path) const
{
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const ManifestEntry& e) { return e.path == path; });
    return it == entries.end() ? nullptr : &*it;
}

// Takes the manifest by value so that sorting leaves the caller's entries alone. Sorting also puts
// equal paths side by side, which is why comparing neighbours finds duplicates.
std::string FormatManifestBody(Manifest manifest)
{
    std::sort(manifest.entries.begin(), manifest.entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    std::string text = std::string(kHeader) + "\n" + std::string(kSequence) +
                       std::to_string(manifest.sequence) + "\n";
    if (manifest.expires < 0)
        throw ManifestError("the manifest's expiry is before 1970");
    // An expiry of 0 means none and gets no line; the parser would refuse "expires 0".
    if (manifest.expires > 0)
        text += std::string(kExpires) + std::to_string(manifest.expires) + "\n";
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        const auto& e = manifest.entries[i];
        if (!ValidPath(e.path) || e.size < 0)
            throw ManifestError("a manifest entry has no usable path: \"" + e.path + "\"");
        if (i > 0 && manifest.entries[i - 1].path == e.path)
            throw ManifestError("the manifest names \"" + e.path + "\" twice");
        text += std::to_string(e.size) + " " + ToHex(e.sha256) + " " + e.path + "\n";
    }
    return text;
}

Manifest ParseManifestBody(std::string_view body)
{
    // With a line end at the very end, the find in the loop succeeds each time. Without it, end +
    // 1 would wrap to 0 and the loop would never get on.
    if (body.empty() || body.back() != '\n')
        throw ManifestError("the manifest does not end with a line end");
    Manifest manifest;
    std::size_t number = 0;
    while (!body.empty()) {
        const auto end = body.find('\n');
        const std::string_view line = body.substr(0, end);
        body.remove_prefix(end + 1);
        ++number;
        if (number == 1) {
            if (line != kHeader)
                throw ManifestError("not a release manifest of a version this program reads");
        } else if (number == 2) {
            if (!line.starts_with(kSequence) ||
                !ParseNumber(line.substr(kSequence.size()), manifest.sequence))
                throw ManifestError("the manifest has no sequence number");
        } else if (number == 3 && line.starts_with(kExpires)) {
            if (!ParseNumber(line.substr(kExpires.size()), manifest.expires) ||
                manifest.expires <= 0)
                throw ManifestError("the manifest's expiry is not a time");
        } else {
            auto entry = ParseEntry(line, number);
            if (!manifest.entries.empty() && manifest.entries.back().path >= entry.path)
                throw ManifestError("manifest line " + std::to_string(number) +
                                    " is out of order or named twice");
            manifest.entries.push_back(std::move(entry));
        }
    }
    // A body of just the header line gets here with number 1. No entries at all is accepted.
    if (number < 2)
        throw ManifestError("the manifest has no sequence number");
    return manifest;
}

} // namespace kelra::release
