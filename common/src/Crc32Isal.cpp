#include "Crc32Backend.h"

#include <isa-l/crc.h>

namespace kelra::detail {

std::uint32_t crc32UpdateFast(std::uint32_t running, const void* data, std::size_t count)
{
    // ISA-L works on the finished (inverted) value; ours runs un-inverted.
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t crc = ~running;
    while (count > 0) {
        const auto chunk = static_cast<std::uint64_t>(count);
        crc = crc32_gzip_refl(crc, p, chunk);
        p += chunk;
        count -= chunk;
    }
    return ~crc;
}

} // namespace kelra::detail
