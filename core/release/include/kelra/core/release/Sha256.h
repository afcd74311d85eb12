#pragma once
// SHA-256 over bytes fed in any chunking, for checking a body while it streams.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kelra::release {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256Accumulator
{
public:
    Sha256Accumulator();
    ~Sha256Accumulator();
    Sha256Accumulator(Sha256Accumulator&&) noexcept;
    Sha256Accumulator& operator=(Sha256Accumulator&&) noexcept;

    void update(std::span<const std::byte> bytes);
    // The digest of everything fed so far; the accumulator may go on being fed.
    Sha256Digest value() const;

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

Sha256Digest Sha256Of(std::string_view bytes);

struct FileDigest
{
    std::int64_t size = 0; // the bytes read
    Sha256Digest sha256{};
};
// The file read through once, in large blocks. Throws std::runtime_error when it cannot be
// opened or read.
FileDigest FileSha256(const std::filesystem::path& file);

// Lower-case hex, and back; FromHex returns false for anything but exactly 2 × size hex digits.
std::string ToHex(std::span<const std::uint8_t> bytes);
bool FromHex(std::string_view text, std::span<std::uint8_t> out);

} // namespace kelra::release
