// The updater image the launcher carries is the built updater program, byte for byte, and its
// CRC text was fixed by the build from those bytes.

#include "kelra/common/Crc32.h"
#include "kelra/test/TempDir.h"
#include "kelra/updater/BuiltInUpdater.h"

#include <gtest/gtest.h>

namespace {

TEST(BuiltInUpdater, IsTheBuiltProgramWithItsCrc)
{
    const kelra::UpdaterImage& image = kelra::BuiltInUpdaterImage();
    const std::string onDisk = kelra::test::ReadFile(KELRA_UPDATER_EXE);
    ASSERT_GT(onDisk.size(), 1000u);
    ASSERT_EQ(image.bytes().size(), onDisk.size());
    EXPECT_TRUE(std::equal(image.bytes().begin(), image.bytes().end(),
                           reinterpret_cast<const unsigned char*>(onDisk.data())));
    EXPECT_EQ(image.crcText(), kelra::CrcText(kelra::FileCRC32(KELRA_UPDATER_EXE)));
    // An ELF program: written out, it is something the system can start.
    EXPECT_EQ(onDisk.substr(0, 4), "\x7f" "ELF");
}

} // namespace
