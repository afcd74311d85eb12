// The release manifest, its signature and the key texts: a manifest that reads is written back
// to the same manifest, a signature checks out only for the bytes it was made over, and the
// path the manifest names a URL by carries no control character.

#include "FuzzCheck.h"
#include "kelra/core/release/Manifest.h"

#include <optional>
#include <string>

namespace {

using namespace kelra::release;

const PrivateKey& TestKey()
{
    static const PrivateKey key = [] {
        PrivateKey k{};
        for (std::size_t i = 0; i < k.size(); ++i)
            k[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return k;
    }();
    return key;
}

const PublicKey& TestPublicKey()
{
    static const PublicKey key = PublicKeyOf(TestKey());
    return key;
}

std::optional<Manifest> TryParse(std::string_view body)
{
    try {
        return ParseManifestBody(body);
    } catch (const ManifestError&) {
        return std::nullopt;
    }
}

void CheckBody(std::string_view body)
{
    const auto parsed = TryParse(body);
    if (parsed) {
        for (const auto& entry : parsed->entries)
            KELRA_FUZZ_CHECK(!entry.path.empty() && entry.size >= 0);
        const auto again = TryParse(FormatManifestBody(*parsed));
        KELRA_FUZZ_CHECK(again && *again == *parsed);
    }
    // Signed by the key, the body reads exactly as it does unsigned.
    if (body.empty() || body.back() == '\n') {
        std::optional<Manifest> verified;
        try {
            verified = VerifyManifest(SignBody(body, TestKey()), TestPublicKey());
        } catch (const ManifestError& e) {
            KELRA_FUZZ_CHECK(e.fault() == ManifestFault::Unreadable);
        }
        KELRA_FUZZ_CHECK(verified == parsed);
    }
}

void CheckSigned(std::string_view text)
{
    try {
        const Manifest m = VerifyManifest(text, TestPublicKey());
        // Only the key's own signature over these very bytes gets here (signatures are
        // deterministic), and then the body is what was signed.
        const auto lineStart = text.rfind('\n', text.size() - 2);
        const std::string_view body =
            text.substr(0, lineStart == std::string_view::npos ? 0 : lineStart + 1);
        KELRA_FUZZ_CHECK(SignBody(body, TestKey()) == text);
        KELRA_FUZZ_CHECK(TryParse(body) == m);
    } catch (const ManifestError&) {
    }
}

void CheckKeysAndPaths(std::string_view text)
{
    PublicKey key{};
    if (ParsePublicKey(text, key))
        KELRA_FUZZ_CHECK(ParsePublicKey(PublicKeyText(key), key) && PublicKeyText(key).size() == 64);
    try {
        const PrivateKey priv = ParsePrivateKeyFile(text);
        KELRA_FUZZ_CHECK(ParsePrivateKeyFile(PrivateKeyFileText(priv)) == priv);
    } catch (const ManifestError&) {
    }
    const std::string path = ManifestPathOfUrl(text);
    for (const char c : path)
        KELRA_FUZZ_CHECK(static_cast<unsigned char>(c) >= 32 && c != 127);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = kelra::fuzz::AsText(data, size);
    CheckBody(text);
    CheckSigned(text);
    CheckKeysAndPaths(text);
    return 0;
}
