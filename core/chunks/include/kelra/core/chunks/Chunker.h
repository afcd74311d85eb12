#pragma once
// Content-defined chunking: a file is cut where a rolling hash of its last bytes hits a
// pattern, so a cut depends only on the bytes just before it. Bytes inserted or removed move the
// cuts near them and no others: every chunk after the change is cut as before, and a copy of
// the file that differs in a few places shares all other chunks with it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace kelra::chunks {

inline constexpr std::size_t kMinChunk = std::size_t{16} << 10;
inline constexpr std::size_t kAverageChunk = std::size_t{64} << 10;
inline constexpr std::size_t kMaxChunk = std::size_t{256} << 10;

// Where the first chunk of `bytes` ends: at the first hash hit past kMinChunk, else at
// kMaxChunk, else (fewer bytes than that) at the end when `last` says no more bytes follow.
// 0 when more bytes are needed to decide.
std::size_t FindCut(std::span<const std::byte> bytes, bool last);

// Reads a stream through `read` (bytes into the span, the count returned, 0 at the end; it may
// throw) and hands each chunk to `chunk` in order. Memory: one buffer of a few chunks,
// whatever the stream's length.
using ReadFn = std::function<std::size_t(std::span<std::byte>)>;
using ChunkFn = std::function<void(std::span<const std::byte>)>;
void ForEachChunk(const ReadFn& read, const ChunkFn& chunk);

} // namespace kelra::chunks
