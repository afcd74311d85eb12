#pragma once
// The fast CRC routine of the build: ISA-L on Linux, zlib elsewhere (chosen by CMake).

#include <cstddef>
#include <cstdint>

namespace kelra::detail {
// Same contract as CRC32Update: running value in, running value out (not inverted).
std::uint32_t crc32UpdateFast(std::uint32_t running, const void* data, std::size_t count);
} // namespace kelra::detail
