/*
 * Signs manifests and verifies them with nettle's Ed25519, and turns keys into text and back.
 * Signing formats the body, signs its exact bytes and appends the signature as a last line.
 * Verifying goes the other way: it cuts off that line, checks the bytes before it as they stand,
 * and only then has them parsed. A ManifestError's fault tells a missing signature from a bad one
 * and from a signed body that cannot be read.
 */
#include "kelra/core/release/Manifest.h"

#include <nettle/eddsa.h>

namespace kelra::release {

namespace {

constexpr std::string_view kSignature = "signature ";
constexpr std::string_view kPrivateHeader = "kelra-release-private-key ";

using Signature = std::array<std::uint8_t, ED25519_SIGNATURE_SIZE>;

} // namespace

PublicKey PublicKeyOf(const PrivateKey& key)
{
    PublicKey pub{};
    ed25519_sha512_public_key(pub.data(), key.data());
    return pub;
}

std::string SignManifest(const Manifest& manifest, const PrivateKey& key)
{
    return SignBody(FormatManifestBody(manifest), key);
}

// body must end in a line end, as FormatManifestBody's text does; otherwise the signature would
// not begin a line and VerifyManifest would not find it.
std::string SignBody(std::string_view body, const PrivateKey& key)
{
    const PublicKey pub = PublicKeyOf(key);
    Signature signature{};
    ed25519_sha512_sign(pub.data(), key.data(), body.size(),
                        reinterpret_cast<const std::uint8_t*>(body.data()), signature.data());
    return std::string(body) + std::string(kSignature) + ToHex(signature) + "\n";
}

Manifest VerifyManifest(std::string_view text, const PublicKey& key)
{
    // The signature line is the last one; everything before it is what was signed.
    if (text.empty() || text.back() != '\n')
        throw ManifestError("the manifest is not signed (no signature line)",
                            ManifestFault::NotSigned);
    // The search starts before the final line end. In "ab\nsignature x\n" it finds position 2, so
    // the line starts at 3 and is 11 long. For a lone line end the subtraction wraps, the line
    // comes out empty and the text is refused as unsigned.
    const auto lineStart = text.rfind('\n', text.size() - 2);
    const std::size_t start = lineStart == std::string_view::npos ? 0 : lineStart + 1;
    const std::string_view line = text.substr(start, text.size() - 1 - start);
    if (!line.starts_with(kSignature))
        throw ManifestError("the manifest is not signed (no signature line)",
                            ManifestFault::NotSigned);
    Signature signature{};
    if (!FromHex(line.substr(kSignature.size()), signature))
        throw ManifestError("the manifest's signature is not readable",
                            ManifestFault::BadSignature);
    // Includes the line end before the signature line, which was signed too.
    const std::string_view body = text.substr(0, start);
    if (!ed25519_sha512_verify(key.data(), body.size(),
                               reinterpret_cast<const std::uint8_t*>(body.data()),
                               signature.data()))
        throw ManifestError("the manifest's signature does not match the release key",
                            ManifestFault::BadSignature);
    return ParseManifestBody(body);
}

std::string PublicKeyText(const PublicKey& key)
{
    return ToHex(key);
}

// On false, key may hold some of the decoded bytes and must not be used.
bool ParsePublicKey(std::string_view text, PublicKey& key)
{
    return FromHex(text, key);
}

std::string PrivateKeyFileText(const PrivateKey& key)
{
    return std::string(kPrivateHeader) + ToHex(key) + "\n";
}

PrivateKey ParsePrivateKeyFile(std::string_view text)
{
    // Lets a file through whose line end is missing or was changed to CR LF; other trailing
    // characters, spaces included, make the digit count wrong and are refused.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    PrivateKey key{};
    if (!text.starts_with(kPrivateHeader) || !FromHex(text.substr(kPrivateHeader.size()), key))
        throw ManifestError("not a release signing key file");
    return key;
}

} // namespace kelra::release
