/*
 * Holds the text helpers: trimming, splitting into lines or arguments, and conversion between
 * UTF-8 and two single-byte code pages. DecodeBody ties the conversions together by testing for
 * valid UTF-8 first and falling back to Windows-1252. Both decoders look up a code point by byte
 * and pass it to appendUtf8, while Utf8ToCp1252 searches the same Windows-1252 table in reverse.
 * The functions keep no state and return their own copies.
 */
#include "kelra/common/Text.h"

#include <array>
#include <cstdint>

namespace kelra {

// Strips bytes up to 32 from both ends, which covers NUL, tab, CR and LF as well as the space. The
// unsigned casts matter where char is signed: without them the bytes of accented letters would be
// negative and be cut off. Text made up of blanks gives an empty string.
std::string Trim(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return std::string(text.substr(begin, end - begin));
}

// CR LF, a lone CR and a lone LF each end a line. Blank lines are kept, but a line end at the very
// end adds no empty entry: "a\r\n\r\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view body)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < body.size()) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(body.substr(start, i - start));
            // Steps over the LF of a pair, which would otherwise count as a second, empty line.
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
                ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < body.size())
        lines.emplace_back(body.substr(start));
    return lines;
}

// Decodes each sequence fully, because correct lead and continuation bytes alone do not make a
// legal code point. Empty input is valid.
bool IsValidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            // Lands here for stray continuation bytes, for 0xC0 and 0xC1, which could only spell
            // ASCII in two bytes, and for leads above 0xF4, which lie past U+10FFFF.
            return false;
        }
        // i + extra is the index of the sequence's last byte, so a character cut off at the end of
        // the text is refused before it is read.
        if (i + extra >= n)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, surrogates and values out of range: E0 80 80 decodes to 0, and
        // ED A0 80 to 0xD800. Two-byte forms need no minimum test, since the lowest lead, 0xC2,
        // already gives 0x80.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

namespace {

// Writes the shortest form for the code point, six bits per continuation byte: 0x20AC becomes E2
// 82 AC. The value is not checked, so callers must pass a legal code point.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// 0x80..0x9F of Windows-1252; 0xFFFD where the code page leaves the byte undefined.
constexpr std::array<std::uint16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// 0x80..0xFF of code page 437.
constexpr std::array<std::uint16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

} // namespace

std::string Cp1252ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Outside 0x80..0x9F a Windows-1252 byte equals its code point; just this block needs the
        // table.
        if (c >= 0x80 && c <= 0x9F)
            appendUtf8(out, kCp1252High[c - 0x80]);
        else
            appendUtf8(out, c);
    }
    return out;
}

std::string Cp437ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // The whole upper half differs from Unicode's order here. Bytes below 0x20 stay control
        // characters and do not become the code page's graphic symbols.
        if (c >= 0x80)
            appendUtf8(out, kCp437High[c - 0x80]);
        else
            appendUtf8(out, c);
    }
    return out;
}

// Expects valid UTF-8: continuation bytes are masked without being checked, so run IsValidUtf8
// first on text of unknown origin. A character the code page lacks becomes a single question mark.
std::string Utf8ToCp1252(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xF0 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) |
                 ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            len = 3;
        } else if (c >= 0xC0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            len = 2;
        }
        i += len;
        // Code points 0x80..0x9F are left out on purpose: they are control characters, while the
        // same byte values mean other characters in Windows-1252.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        char mapped = '?';
        for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
            // The index gives the byte: 0x2019 stands at 18 and becomes 0x92. Without the 0xFFFD
            // test, a replacement character would match the first undefined slot and come out as
            // 0x81.
            if (kCp1252High[k] == cp && cp != 0xFFFD) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        }
        out += mapped;
    }
    return out;
}

// The order matters: Windows-1252 accepts any bytes, so it can only be the fallback. "caf"
// followed by E9 fails the UTF-8 test, as E9 needs two more bytes, and is then read as an accented
// e.
std::string DecodeBody(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    return Cp1252ToUtf8(bytes);
}

// Splits at blanks outside double quotes, with backslash rules like those of Windows command
// lines. A pair of quotes alone gives an empty argument, and an unclosed quote runs to the end of
// the text.
std::vector<std::string> SplitParameters(std::string_view parameters)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = parameters.size();
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (true) {
        while (i < n && blank(parameters[i]))
            ++i;
        if (i == n)
            return out;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !blank(parameters[i]))) {
            std::size_t slashes = 0;
            while (i < n && parameters[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < n && parameters[i] == '"') {
                // Before a quote, each two backslashes stand for one, and an odd one left over
                // makes the quote literal: three backslashes and a quote give one backslash and a
                // quote.
                arg.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < n && parameters[i + 1] == '"') {
                    arg += '"'; // a doubled quote inside quotes
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
                continue;
            }
            // Backslashes not followed by a quote are ordinary, so paths such as C:\dir\file pass
            // unchanged.
            arg.append(slashes, '\\');
            // The blank test is repeated because the backslashes may have led up to a blank that
            // ends the argument.
            if (i < n && (quoted || !blank(parameters[i])))
                arg += parameters[i++];
        }
        out.push_back(std::move(arg));
    }
}

} // namespace kelra
