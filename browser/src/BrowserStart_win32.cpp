/*
 * Builds two pieces of data for starting a child process: a packed descriptor block and a quoted
 * command line. Both functions work on their arguments alone and call nothing in the system.
 */
#include "BrowserStart_win32.h"

#include <cstring>

namespace kelra::browser {

namespace {

constexpr std::uint8_t kFopen = 0x01;
constexpr std::uint8_t kFpipe = 0x08;

} // namespace

std::vector<std::uint8_t> CrtDescriptorBlock(const std::vector<InheritedFd>& fds,
                                             unsigned handleSize)
{
    const auto count = static_cast<std::uint32_t>(fds.size());
    // Three descriptors with 8-byte handles take 4 + 3 * 9 = 31 bytes.
    std::vector<std::uint8_t> block(4 + fds.size() * (1 + handleSize));
    std::memcpy(block.data(), &count, 4); // little-endian on every Windows machine
    std::uint8_t* flags = block.data() + 4;
    std::uint8_t* handles = flags + fds.size();
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const bool open = fds[i].handle != 0;
        flags[i] = open ? static_cast<std::uint8_t>(kFopen | (fds[i].pipe ? kFpipe : 0)) : 0;
        const std::uint64_t value = open ? fds[i].handle : ~std::uint64_t{0};
        // Copies the low handleSize bytes, which come first in little-endian order; with size 4
        // the upper half is dropped.
        std::memcpy(handles + i * handleSize, &value, handleSize);
    }
    return block;
}

std::wstring CommandLine(const std::vector<std::wstring>& args)
{
    std::wstring line;
    for (const std::wstring& arg : args) {
        if (!line.empty())
            line += L' ';
        // An empty argument needs quotes too, or it would vanish from the line.
        if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line += arg;
            continue;
        }
        line += L'"';
        // Counts backslashes not yet written, since their number depends on what follows. One
        // before a quote becomes 1 * 2 + 1 = 3, then the quote; one before a letter stays one.
        std::size_t backslashes = 0;
        for (wchar_t ch : arg) {
            if (ch == L'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(ch == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            line += ch;
        }
        line.append(backslashes * 2, L'\\'); // before the closing quote
        line += L'"';
    }
    return line;
}

} // namespace kelra::browser
