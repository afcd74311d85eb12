// Linux: ISA-L's CRC routine, loaded by the first CRC rather than at the program's start: the
// launcher computes none before its splash shows, and every shared object a program needs at
// start is mapped and relocated before its first window can be.
#include "Crc32Backend.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/SharedLibrary.h"

#include <isa-l/crc.h>
#include <memory>
#include <stdexcept>

namespace kelra::detail {

namespace {

struct IsalLibrary
{
    decltype(&::crc32_gzip_refl) crc32GzipRefl = nullptr; // none: the library is missing
};

std::unique_ptr<IsalLibrary> Load()
{
    auto table = std::make_unique<IsalLibrary>();
    try {
        // The soname is the ABI this file was compiled against (os-posix.cmake).
        static const SharedLibrary library(KELRA_ISAL_SONAME);
        library.bind(table->crc32GzipRefl, "crc32_gzip_refl");
    } catch (const std::runtime_error&) {
        // Remembered as missing: the table routine gives the same values, only slower.
    }
    return table;
}

const IsalLibrary& Isal()
{
    static LoadedOnce<IsalLibrary> table;
    return table.get(Load);
}

} // namespace

std::uint32_t crc32UpdateFast(std::uint32_t running, const void* data, std::size_t count)
{
    const auto crc32GzipRefl = Isal().crc32GzipRefl;
    if (!crc32GzipRefl)
        return CRC32UpdateTable(running, data, count);
    // ISA-L works on the finished (inverted) value; ours runs un-inverted.
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t crc = ~running;
    while (count > 0) {
        const auto chunk = static_cast<std::uint64_t>(count);
        crc = crc32GzipRefl(crc, p, chunk);
        p += chunk;
        count -= chunk;
    }
    return ~crc;
}

} // namespace kelra::detail
