#pragma once
// A chunk as the store holds it. Its name is the SHA-256 of its bytes, or, when the release has
// an archive password, their HMAC-SHA256 under a key derived from the password, so the names
// reveal nothing of the bytes to whoever lacks it. Its stored form is deflated and, with a key,
// encrypted (AES-256 in counter mode, the counter starting from the name): the same bytes are
// stored once, under one name, whichever file holds them. The name is checked after decoding,
// so a stored chunk that was damaged or swapped is refused.

#include "kelra/core/chunks/ChunkIndex.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelra::chunks {

using ChunkKey = std::array<std::uint8_t, 32>;

// The key of the store of a release with this archive password (its Windows-1252 bytes, as the
// archives take it); nothing for an empty password.
std::optional<ChunkKey> DeriveChunkKey(const std::string& passwordBytes);

ChunkId NameOf(const std::optional<ChunkKey>& key, std::span<const std::byte> bytes);

std::string EncodeChunk(const std::optional<ChunkKey>& key, const ChunkId& name,
                        std::span<const std::byte> bytes);
// The bytes of a stored chunk of `size` bytes named `name`; nothing when it does not decode to
// exactly that many bytes of that name.
std::optional<std::vector<std::byte>> DecodeChunk(const std::optional<ChunkKey>& key,
                                                  const ChunkId& name, std::uint32_t size,
                                                  std::span<const std::byte> stored);

// Where a chunk lives below the store's folder: "<first two hex digits>/<all 64>".
std::string ChunkStorePath(const ChunkId& name);

} // namespace kelra::chunks
