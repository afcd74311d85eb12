/*
 * Finds and edits keys in INI text held in memory, with thin functions around that for reading and
 * writing files. The text is split into lines kept as byte offsets, each line is classified, and
 * one search locates the section and the key for both reading and setting. An edit copies the
 * bytes around the affected spot unchanged, which the offsets make possible. Views returned by the
 * helpers point into the caller's text, so that text must outlive them. Reading from a file falls
 * back quietly on file errors, while writing throws.
 */
#include "kelra/options/ProfileFile.h"

#include "kelra/common/AtomicFile.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kelra::options {

namespace {

constexpr std::string_view kBlanks = " \t";

// Returns a view into the given text without copying; text made up of blanks alone gives an empty
// view.
std::string_view trimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

// One line of the file: its text without the line break, and where it lies.
struct Line
{
    std::size_t begin = 0;      // first byte
    std::size_t contentEnd = 0; // end of the text, before "\r\n" or "\n"
    std::size_t end = 0;        // after the line break (== contentEnd on an unended last line)
};

// The ranges join without gaps, since each line begins where the one before ended. "A=1\r\n" gives
// begin 0, contentEnd 3 and end 5. A final line break does not produce an extra empty line, and
// empty text gives no lines.
std::vector<Line> splitLines(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        const auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            line.contentEnd = line.end = text.size();
        } else {
            line.end = nl + 1;
            // The test nl > pos keeps the look back inside this line; when the text starts with a
            // line feed there is no byte before it.
            line.contentEnd = (nl > pos && text[nl - 1] == '\r') ? nl - 1 : nl;
        }
        lines.push_back(line);
        pos = line.end;
    }
    return lines;
}

// Other is a line with nothing before its equals sign, such as "=5". It counts as non-blank, but
// its name is empty and it is not matched as a key.
enum class LineKind { Blank, Comment, Section, Entry, Other };

struct ParsedLine
{
    LineKind kind = LineKind::Other;
    std::string_view name; // section name or key, without surrounding blanks
    std::string_view value;
};

// The first character after the blanks decides the kind, so a semicolon further along a line is
// ordinary text and stays part of the value.
ParsedLine parseLine(std::string_view content)
{
    ParsedLine parsed;
    const auto trimmed = trimBlanks(content);
    if (trimmed.empty()) {
        parsed.kind = LineKind::Blank;
    } else if (trimmed.front() == ';') {
        parsed.kind = LineKind::Comment;
    } else if (trimmed.front() == '[') {
        parsed.kind = LineKind::Section;
        auto inside = trimmed.substr(1);
        const auto close = inside.find(']');
        // Text after the closing bracket is ignored, and a header that lacks the bracket takes the
        // rest of the line as its name.
        if (close != std::string_view::npos)
            inside = inside.substr(0, close);
        parsed.name = trimBlanks(inside);
    } else {
        // The first equals sign splits the line and later ones belong to the value: "A=b=c" gives
        // key "A" and value "b=c".
        const auto eq = trimmed.find('=');
        parsed.kind = LineKind::Entry;
        if (eq == std::string_view::npos) {
            // A key without "=" is a key with an empty value.
            parsed.name = trimmed;
        } else {
            parsed.name = trimBlanks(trimmed.substr(0, eq));
            parsed.value = trimBlanks(trimmed.substr(eq + 1));
        }
        if (parsed.name.empty())
            parsed.kind = LineKind::Other;
    }
    return parsed;
}

// Where a key lives in the text: the section's lines and, when present, the key's line.
struct Location
{
    bool sectionFound = false;
    std::size_t sectionHeader = 0; // index of the header line
    std::size_t lastNonBlank = 0;  // index of the section's last non-blank line
    bool keyFound = false;
    std::size_t keyLine = 0;
    std::string_view value;
};

// Expects a section and key already trimmed, and lines split from this same text, as the offsets
// are applied to it. If the section is missing, the other fields keep their defaults and must not
// be used.
Location locate(std::string_view text, const std::vector<Line>& lines, std::string_view section,
                std::string_view key)
{
    Location loc;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto content = text.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin);
        const auto parsed = parseLine(content);
        if (parsed.kind == LineKind::Section) {
            if (inSection)
                break; // only the first section of the name counts
            if (equalsNoCase(parsed.name, section)) {
                inSection = true;
                loc.sectionFound = true;
                // Starting at the header gives a section without entries a valid place for a new
                // key: directly below the header.
                loc.sectionHeader = loc.lastNonBlank = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        // Comments count as content, so a new key lands after a closing comment but before the
        // blank lines that part this section from the next.
        if (parsed.kind != LineKind::Blank)
            loc.lastNonBlank = i;
        // The first of several equal keys wins, for reading and for setting alike. The loop still
        // runs on after a match, to reach the end of the section.
        if (!loc.keyFound && parsed.kind == LineKind::Entry && equalsNoCase(parsed.name, key)) {
            loc.keyFound = true;
            loc.keyLine = i;
            loc.value = parsed.value;
        }
    }
    return loc;
}

// Refuses names and values that the parser would not find again. A key starting with ";" would
// come back as a comment and one starting with "[" as a header. An equals sign in the value is
// allowed, because lines are split at the first one.
void checkStorable(std::string_view section, std::string_view key, std::string_view value)
{
    const auto hasBreak = [](std::string_view s) {
        return s.find_first_of("\r\n") != std::string_view::npos;
    };
    if (hasBreak(section) || hasBreak(key) || hasBreak(value))
        throw std::invalid_argument("profile: line break in a section, key or value");
    if (trimBlanks(section).empty() || section.find(']') != std::string_view::npos)
        throw std::invalid_argument("profile: unusable section name");
    const auto k = trimBlanks(key);
    if (k.empty() || k.front() == ';' || k.front() == '[' ||
        key.find('=') != std::string_view::npos)
        throw std::invalid_argument("profile: unusable key name");
}

// Reads a whole file. Returns false when it does not exist; throws on other errors.
bool readWholeFile(const std::filesystem::path& file, std::string& out)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw std::system_error(ec, "profile: cannot look up " + file.string());
        return false;
    }
    // Binary mode keeps CR LF pairs as they are, so the offsets match the file and untouched lines
    // are written back byte for byte.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "profile: cannot open " + file.string());
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "profile: cannot read " + file.string());
    return true;
}

// One pair of matching quotes around a value is not part of it, as Windows' profile functions
// read it: "1280" and '1280' read as 1280; a lone or unmatched quote stays.
std::string_view withoutQuotes(std::string_view value)
{
    // The size check keeps a lone quote character from being matched with itself.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

std::optional<std::string> profileGetString(std::string_view text, std::string_view section,
                                            std::string_view key)
{
    const auto lines = splitLines(text);
    const auto loc = locate(text, lines, trimBlanks(section), trimBlanks(key));
    if (!loc.keyFound)
        return std::nullopt;
    // Quotes are dropped on reading only; setting stores the value with whatever quotes it was
    // given.
    return std::string(withoutQuotes(loc.value));
}

std::string profileSetString(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value)
{
    checkStorable(section, key, value);
    section = trimBlanks(section);
    key = trimBlanks(key);
    value = trimBlanks(value);

    std::string entry;
    entry.reserve(key.size() + value.size() + 1);
    entry.append(key).append("=").append(value);

    const auto lines = splitLines(text);
    const auto loc = locate(text, lines, section, key);
    std::string out;
    // The extra 8 bytes cover the longest addition: a line break of 2, the opening bracket, "]"
    // with its break, and the break after the entry, which is 2 + 1 + 3 + 2.
    out.reserve(text.size() + entry.size() + section.size() + 8);

    if (loc.keyFound) {
        const auto& line = lines[loc.keyLine];
        // The line's text is replaced whole, including its indentation and the blanks around the
        // equals sign, while its own break is kept. Setting WIDTH to 1920 turns "WIDTH = 1280\r\n"
        // into "WIDTH=1920\r\n", with the key spelled as the caller gave it.
        out.append(text.substr(0, line.begin));
        out.append(entry);
        out.append(text.substr(line.contentEnd));
        return out;
    }
    if (loc.sectionFound) {
        const auto& after = lines[loc.lastNonBlank];
        out.append(text.substr(0, after.end));
        if (after.end == after.contentEnd)
            out.append("\r\n"); // the section's last line ended the file without a break
        out.append(entry).append("\r\n");
        out.append(text.substr(after.end));
        return out;
    }
    out.append(text);
    // Without this break the header would be glued to an unended last line. Empty text needs none,
    // so a new file starts directly with the header.
    if (!out.empty() && out.back() != '\n')
        out.append("\r\n");
    out.append("[").append(section).append("]\r\n");
    out.append(entry).append("\r\n");
    return out;
}

std::string readProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view fallback)
{
    std::string text;
    try {
        if (!readWholeFile(file, text))
            return std::string(fallback);
    } catch (const std::system_error&) {
        // A file that cannot be looked up or read gives the same answer as a missing key.
        return std::string(fallback);
    }
    auto value = profileGetString(text, section, key);
    // A key that is present with an empty value returns "", not the fallback.
    return value ? std::move(*value) : std::string(fallback);
}

void writeProfileStrings(const std::filesystem::path& file, std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& keyValues)
{
    std::string text;
    // A missing file leaves the text empty, and the edits below then build a new one. Any other
    // read error throws before anything is written.
    readWholeFile(file, text);
    // Each edit works on the result of the one before, so a key given twice ends with its last
    // value. An unusable key throws std::invalid_argument here, while the file is still untouched.
    for (const auto& [key, value] : keyValues)
        text = profileSetString(text, section, key, value);
    WriteFileAtomically(file, text);
}

} // namespace kelra::options
