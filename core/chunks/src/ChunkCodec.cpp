/*
 * Converts chunks between their plain bytes and their stored form, and computes the names that
 * identify them. Encoding deflates where that helps, puts a form byte in front and encrypts the
 * result when there is a key; decoding undoes these steps in reverse and finally recomputes the
 * name. The key and the name given to the two directions must be the same, since the name also
 * seeds the encryption. The name is taken over the plain bytes, so it does not depend on how well
 * they compress.
 */
#include "kelra/core/chunks/ChunkCodec.h"

#include "kelra/core/release/Sha256.h"

#include <nettle/aes.h>
#include <nettle/ctr.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <zlib.h>

#include <cstring>

namespace kelra::chunks {

namespace {

// The salt keeps this key apart from any other use of the same password.
constexpr std::string_view kKeySalt = "kelra chunk store v1";
// Part of the key's definition, like the salt: another count gives another key, and with it other
// names for the same chunks.
constexpr unsigned kKeyIterations = 20000;

// The first byte of the stored form, telling how the rest is packed.
enum Form : std::uint8_t { kRaw = 0, kDeflated = 1 };

const std::uint8_t* bytesOf(std::span<const std::byte> s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Counter mode is its own inverse.
void crypt(const ChunkKey& key, const ChunkId& name, std::uint8_t* data, std::size_t size)
{
    aes256_ctx aes;
    aes256_set_encrypt_key(&aes, key.data());
    std::uint8_t counter[AES_BLOCK_SIZE];
    // Takes the first 16 of the name's 32 bytes. It is a copy because ctr_crypt advances the
    // counter as it goes.
    std::memcpy(counter, name.data(), sizeof counter);
    ctr_crypt(&aes, reinterpret_cast<nettle_cipher_func*>(aes256_encrypt), AES_BLOCK_SIZE,
              counter, size, data, data);
}

} // namespace

std::optional<ChunkKey> DeriveChunkKey(const std::string& passwordBytes)
{
    if (passwordBytes.empty())
        return std::nullopt;
    ChunkKey key{};
    pbkdf2_hmac_sha256(passwordBytes.size(),
                       reinterpret_cast<const std::uint8_t*>(passwordBytes.data()),
                       kKeyIterations, kKeySalt.size(),
                       reinterpret_cast<const std::uint8_t*>(kKeySalt.data()), key.size(),
                       key.data());
    return key;
}

ChunkId NameOf(const std::optional<ChunkKey>& key, std::span<const std::byte> bytes)
{
    if (!key) {
        release::Sha256Accumulator sha;
        sha.update(bytes);
        return sha.value();
    }
    hmac_sha256_ctx hmac;
    hmac_sha256_set_key(&hmac, key->size(), key->data());
    hmac_sha256_update(&hmac, bytes.size(), bytesOf(bytes));
    ChunkId name{};
    hmac_sha256_digest(&hmac, name.size(), name.data());
    return name;
}

std::string EncodeChunk(const std::optional<ChunkKey>& key, const ChunkId& name,
                        std::span<const std::byte> bytes)
{
    // In and out: the room available before compress2, the size actually used after it.
    uLongf packedSize = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(1 + packedSize, '\0');
    auto* packed = reinterpret_cast<Bytef*>(out.data() + 1);
    // The fastest level: most of a game's large files are compressed already, and the
    // publisher goes through every byte of every release.
    if (compress2(packed, &packedSize, bytesOf(bytes), static_cast<uLong>(bytes.size()), 1) ==
            Z_OK &&
        packedSize < bytes.size()) {
        out[0] = static_cast<char>(kDeflated);
        out.resize(1 + packedSize);
    } else {
        // Bytes that deflating does not shrink are kept as they are: 100 bytes that pack to 100 or
        // more are stored as 101, the form byte included.
        out[0] = static_cast<char>(kRaw);
        out.resize(1 + bytes.size());
        std::memcpy(out.data() + 1, bytes.data(), bytes.size());
    }
    // The form byte is encrypted along with the rest, so the decoder must decrypt before it can
    // look at it.
    if (key)
        crypt(*key, name, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    return out;
}

std::optional<std::vector<std::byte>> DecodeChunk(const std::optional<ChunkKey>& key,
                                                  const ChunkId& name, std::uint32_t size,
                                                  std::span<const std::byte> stored)
{
    // Bounds the input before anything is allocated for it: the encoder's output is never longer
    // than this, the 1 being the form byte. The empty case must go here because plain[0] is read
    // below.
    if (stored.empty() || stored.size() > compressBound(size) + 1)
        return std::nullopt;
    // Decryption works in place, and the caller's bytes are read-only.
    std::vector<std::uint8_t> plain(stored.size());
    std::memcpy(plain.data(), stored.data(), stored.size());
    if (key)
        crypt(*key, name, plain.data(), plain.size());
    std::vector<std::byte> bytes(size);
    if (plain[0] == kRaw) {
        if (plain.size() - 1 != size)
            return std::nullopt;
        std::memcpy(bytes.data(), plain.data() + 1, size);
    } else if (plain[0] == kDeflated) {
        // Both counts go in as limits and come back as what was used. Requiring them unchanged
        // refuses a stream that yields too few bytes as well as one with extra bytes after its
        // end.
        uLongf produced = size;
        uLong consumed = static_cast<uLong>(plain.size() - 1);
        if (uncompress2(reinterpret_cast<Bytef*>(bytes.data()), &produced, plain.data() + 1,
                        &consumed) != Z_OK ||
            produced != size || consumed != plain.size() - 1)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Also catches a wrong key, should its garbage happen to unpack to the right size.
    if (NameOf(key, bytes) != name)
        return std::nullopt;
    return bytes;
}

std::string ChunkStorePath(const ChunkId& name)
{
    const std::string hex = release::ToHex(name);
    // A name starting "ab12" is stored as "ab/ab12...", which spreads the chunks over at most 256
    // folders.
    return hex.substr(0, 2) + "/" + hex;
}

} // namespace kelra::chunks
