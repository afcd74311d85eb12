#include "kelra/updater/BuiltInUpdater.h"

namespace kelra {

namespace embedded {
std::span<const unsigned char> updater_executable();
} // namespace embedded

// Written by the build (kelra_crc_source) from the embedded file.
extern const char* const kBuiltInUpdaterCrc;

namespace {

class EmbeddedUpdaterImage final : public UpdaterImage
{
public:
    std::span<const unsigned char> bytes() const override { return embedded::updater_executable(); }
    std::string crcText() const override { return kBuiltInUpdaterCrc; }
};

} // namespace

const UpdaterImage& BuiltInUpdaterImage()
{
    static const EmbeddedUpdaterImage image;
    return image;
}

} // namespace kelra
