#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace kelra {

// The updater program carried inside the launcher, and its CRC text as fixed by the build.
class UpdaterImage
{
public:
    virtual ~UpdaterImage() = default;
    virtual std::span<const unsigned char> bytes() const = 0;
    virtual std::string crcText() const = 0;
};

} // namespace kelra
