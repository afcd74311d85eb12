/*
 * Continues a running CRC-32 through zlib, which takes and returns the inverted value, hence the ~
 * on both sides.
 */
#include "Crc32Backend.h"

#include <limits>
#include <zlib.h>

namespace kelra::detail {

std::uint32_t crc32UpdateFast(std::uint32_t running, const void* data, std::size_t count)
{
    const auto* p = static_cast<const Bytef*>(data);
    uLong crc = ~running;
    while (count > 0) {
        // zlib's length is a uInt, so a larger count takes several calls.
        const auto chunk = static_cast<uInt>(
            count > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max() : count);
        crc = crc32(crc, p, chunk);
        p += chunk;
        count -= chunk;
    }
    return ~static_cast<std::uint32_t>(crc);
}

} // namespace kelra::detail
