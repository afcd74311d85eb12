// The updater image the Windows launcher carries is the built ZulLauncher.exe, byte for byte,
// and its CRC text, worked out on the build machine, is the one this program computes.

#include "kelra/common/Crc32.h"
#include "kelra/common/ExePath.h"
#include "kelra/updater/BuiltInUpdater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(BuiltInUpdater, IsTheBuiltProgramWithItsCrc)
{
    const std::filesystem::path program = kelra::ExecutableFolder() / KELRA_UPDATER_FROM_TEST;
    std::ifstream in(program, std::ios::binary);
    ASSERT_TRUE(in) << "the built updater beside the tests";
    const std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const kelra::UpdaterImage& image = kelra::BuiltInUpdaterImage();
    ASSERT_GT(onDisk.size(), 1000u);
    ASSERT_EQ(image.bytes().size(), onDisk.size());
    EXPECT_TRUE(std::equal(image.bytes().begin(), image.bytes().end(),
                           reinterpret_cast<const unsigned char*>(onDisk.data())));
    EXPECT_EQ(image.crcText(), kelra::CrcText(kelra::FileCRC32(program)));
    // A Windows program: written out, it is something the system can start.
    EXPECT_EQ(onDisk.substr(0, 2), "MZ");
}

} // namespace
