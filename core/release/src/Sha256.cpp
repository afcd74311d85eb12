/*
 * Computes SHA-256 with nettle and converts bytes to and from hex. The accumulator keeps nettle's
 * context behind a pointer, so the header does not need the library. Sha256Of and FileSha256 both
 * feed such an accumulator and take its value at the end. The hex functions also serve the
 * manifest's digests, the signatures and the keys.
 */
#include "kelra/core/release/Sha256.h"

#include <nettle/sha2.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace kelra::release {

struct Sha256Accumulator::Context
{
    sha256_ctx ctx;
};

Sha256Accumulator::Sha256Accumulator() : m_context(std::make_unique<Context>())
{
    sha256_init(&m_context->ctx);
}

// These are defaulted here because destroying the unique_ptr needs the complete Context. A
// moved-from accumulator has no context left and must not be fed or asked for a value until
// another is moved into it.
Sha256Accumulator::~Sha256Accumulator() = default;
Sha256Accumulator::Sha256Accumulator(Sha256Accumulator&&) noexcept = default;
Sha256Accumulator& Sha256Accumulator::operator=(Sha256Accumulator&&) noexcept = default;

void Sha256Accumulator::update(std::span<const std::byte> bytes)
{
    sha256_update(&m_context->ctx, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

Sha256Digest Sha256Accumulator::value() const
{
    // nettle's digest call resets its context, so it runs on a copy.
    sha256_ctx copy = m_context->ctx;
    Sha256Digest digest{};
    sha256_digest(&copy, digest.size(), digest.data());
    return digest;
}

Sha256Digest Sha256Of(std::string_view bytes)
{
    Sha256Accumulator sha;
    sha.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    return sha.value();
}

FileDigest FileSha256(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error(file.string() + ": cannot be opened");
    // Blocks this large go past the stream's own buffer, straight into ours.
    std::vector<char> buffer(std::size_t{1} << 20);
    Sha256Accumulator sha;
    FileDigest digest;
    // The last, short read sets the stream's fail state but still delivers bytes, so gcount
    // decides and not the stream. A file of 2.5 MiB comes as 1, 1 and 0.5 MiB; one of exactly 1
    // MiB ends with a read of 0 bytes. An empty file yields size 0 and the digest of no bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = in.gcount();
        if (got <= 0)
            break;
        digest.size += got;
        sha.update(std::as_bytes(std::span(buffer.data(), static_cast<std::size_t>(got))));
    }
    // Reaching the end sets eof and fail but not bad, so this catches real read errors only.
    if (in.bad())
        throw std::runtime_error(file.string() + ": cannot be read");
    digest.sha256 = sha.value();
    return digest;
}

std::string ToHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

// The length check keeps the loop inside text. A bad digit is noticed on the way, so on false out
// may be partly overwritten: "12zz" into two bytes leaves 0x12 in the first.
bool FromHex(std::string_view text, std::span<std::uint8_t> out)
{
    if (text.size() != out.size() * 2)
        return false;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

} // namespace kelra::release
