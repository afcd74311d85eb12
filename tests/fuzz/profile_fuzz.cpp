// The launcher settings file (an INI profile) as the options read and write it: whatever the
// file holds, a key written reads back, and no other key changes.

#include "FuzzCheck.h"
#include "kelra/options/ProfileFile.h"

#include <stdexcept>
#include <string>

namespace {

using kelra::options::profileGetString;
using kelra::options::profileSetString;

// Without blanks or tabs at either end: those are not part of names and values.
bool Bare(std::string_view text)
{
    return text.empty() || (text.front() != ' ' && text.front() != '\t' && text.back() != ' ' &&
                            text.back() != '\t');
}

bool Quoted(std::string_view text)
{
    return text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
           text.back() == text.front();
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest = kelra::fuzz::AsText(data, size);
    const std::string_view section = kelra::fuzz::TakeField(rest);
    const std::string_view key = kelra::fuzz::TakeField(rest);
    const std::string_view value = kelra::fuzz::TakeField(rest);
    const std::string_view otherKey = kelra::fuzz::TakeField(rest);
    const std::string_view text = rest;

    // Reading never fails, whatever the file holds.
    const auto before = profileGetString(text, section, key);
    const auto otherBefore = profileGetString(text, section, otherKey);
    (void)before;

    std::string written;
    try {
        written = profileSetString(text, section, key, value);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    // Writing the same again changes nothing.
    KELRA_FUZZ_CHECK(profileSetString(written, section, key, value) == written);
    if (Bare(section) && Bare(key) && Bare(value) && !Quoted(value)) {
        const auto after = profileGetString(written, section, key);
        KELRA_FUZZ_CHECK(after && *after == value);
    }
    if (Bare(section) && Bare(key) && Bare(otherKey) && !SameNoCase(key, otherKey))
        KELRA_FUZZ_CHECK(profileGetString(written, section, otherKey) == otherBefore);
    return 0;
}
