// The update server's lists as the engine reads them: the body decoded, split into lines, each
// line read as a catalogue or launcher entry; and what the publisher writes read back.

#include "FuzzCheck.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"

#include <string>
#include <vector>

namespace {

using namespace kelra;

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// No character of code 32 or below at either end (the readers trim them).
bool Trimmed(std::string_view text)
{
    return text.empty() || (static_cast<unsigned char>(text.front()) > 32 &&
                            static_cast<unsigned char>(text.back()) > 32);
}

bool Has(std::string_view text, char c)
{
    return text.find(c) != std::string_view::npos;
}

// What the writing side promises to read back unchanged (ServerLists.h).
bool CatalogueCarries(const CatalogueEntry& e, std::string_view label)
{
    return !HasLineBreak(e.url) && !HasLineBreak(e.local) && !HasLineBreak(e.crc) &&
           !HasLineBreak(label) && Trimmed(e.url) && Trimmed(e.crc) && !Has(e.url, '|') &&
           !Has(label, '|') && !Has(e.crc, '|') && !Has(e.url, '=') && !Has(e.local, '=') &&
           !Has(label, '=');
}

void CheckCatalogueRoundTrip(const CatalogueEntry& entry, std::string_view label)
{
    if (!CatalogueCarries(entry, label))
        return;
    const std::string text = FormatCatalogueLine(entry, label);
    const auto lines = SplitLines(text);
    KELRA_FUZZ_CHECK(lines.size() == 1);
    const CatalogueEntry back = ParseCatalogueLine(lines[0]);
    KELRA_FUZZ_CHECK(back.url == entry.url && back.local == entry.local && back.crc == entry.crc);
}

void CheckLines(std::string_view body)
{
    const std::vector<std::string> lines = SplitLines(body);
    for (const auto& line : lines)
        KELRA_FUZZ_CHECK(!HasLineBreak(line));
    // Lines written out and split again are the same lines.
    KELRA_FUZZ_CHECK(SplitLines(FormatLines(lines)) == lines);

    for (const auto& line : lines) {
        const CatalogueEntry entry = ParseCatalogueLine(line);
        KELRA_FUZZ_CHECK(Trimmed(entry.url) && Trimmed(entry.crc));
        KELRA_FUZZ_CHECK(!Has(entry.url, '|'));
        // A line the publisher could have written reads back to the same entry.
        CheckCatalogueRoundTrip(entry, "1");
        const LauncherInfo launcher = ParseZulLauncher(line);
        KELRA_FUZZ_CHECK(Trimmed(launcher.url) && Trimmed(launcher.crc));
        if (!Has(launcher.url, '|') && !launcher.url.empty()) {
            const LauncherInfo back = ParseZulLauncher(SplitLines(FormatZulLauncher(launcher))[0]);
            KELRA_FUZZ_CHECK(back.url == launcher.url && back.crc == launcher.crc);
        }
    }
}

void CheckVersions(std::string_view body)
{
    const std::string last = ParseLastVersion(body);
    const std::string current = ParseCurrentVersion(body);
    KELRA_FUZZ_CHECK(!current.empty() && Trimmed(last) && Trimmed(current));
    if (!body.empty() && body.front() != 'V')
        KELRA_FUZZ_CHECK(last == "0" && current == "2.0.0");
    if (!HasLineBreak(body) && Trimmed(body) && !body.empty()) {
        KELRA_FUZZ_CHECK(ParseLastVersion(FormatVersion(body)) == body);
        KELRA_FUZZ_CHECK(ParseCurrentVersion(FormatVersion(body)) == body);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view raw = kelra::fuzz::AsText(data, size);

    // A list body arrives as bytes: UTF-8 when valid, else Windows-1252.
    const std::string body = DecodeBody(raw);
    KELRA_FUZZ_CHECK(IsValidUtf8(body));
    if (IsValidUtf8(raw))
        KELRA_FUZZ_CHECK(body == raw);

    KELRA_FUZZ_CHECK(ParseActive(body) == (body == "1"));
    CheckLines(body);
    CheckVersions(body);

    // Values the publisher might be handed, split from the input: url, local, label, crc.
    std::string_view rest = body;
    CatalogueEntry entry;
    entry.url = kelra::fuzz::TakeField(rest);
    entry.local = kelra::fuzz::TakeField(rest);
    const std::string label(kelra::fuzz::TakeField(rest));
    entry.crc = kelra::fuzz::TakeField(rest);
    CheckCatalogueRoundTrip(entry, label);
    return 0;
}
