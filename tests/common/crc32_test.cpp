/*
 * Checks the file checksum, its decimal text and the incremental update against one another. Fixed
 * values anchor the table loop, and the tests on random data then take that loop as their
 * reference. Each test that needs files makes them in its own temporary folder.
 */
#include "kelra/common/Crc32.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <system_error>

namespace {

using kelra::CrcText;
using kelra::FileCRC32;
using kelra::FileCRC32Differs;
using kelra::test::TempDir;

std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Reference result in one pass. The table loop works on the raw register, so the all-ones start
// and the final inversion are supplied here; for no bytes that gives ~0xFFFFFFFF, which is 0.
std::uint32_t tableCrc(const std::string& bytes)
{
    return ~kelra::CRC32UpdateTable(0xFFFFFFFFu, bytes.data(), bytes.size());
}

TEST(Crc32, KnownVectorsAsFilesAndText)
{
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    // Four 0xFF bytes cancel the all-ones start value, leaving a register of 0 that the final
    // inversion turns into 4294967295.
    const Case cases[] = {
        {"", "0"},
        {"123456789", "3421780262"},
        {"a", "3904355907"},
        {std::string(4, '\xFF'), "4294967295"},
        {"The quick brown fox jumps over the lazy dog", "1095738169"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto file = dir.write("f.bin", c.bytes);
        EXPECT_EQ(CrcText(FileCRC32(file)), c.text) << c.bytes;
        EXPECT_EQ(CrcText(tableCrc(c.bytes)), c.text);
        EXPECT_FALSE(FileCRC32Differs(file, c.text));
    }
}

TEST(Crc32, TextIsUnsignedDecimalWithoutPadding)
{
    EXPECT_EQ(CrcText(0), "0");
    EXPECT_EQ(CrcText(0x80000000u), "2147483648");
    EXPECT_EQ(CrcText(0xFFFFFFFFu), "4294967295");
    EXPECT_EQ(CrcText(0xCBF43926u), "3421780262");
}

TEST(Crc32, DiffersComparesTextExactly)
{
    TempDir dir;
    const auto file = dir.write("nine", "123456789");
    EXPECT_FALSE(FileCRC32Differs(file, "3421780262"));
    // Some of these denote the same number and must still count as different: the leading zero,
    // the blanks, and -873187034, which is 3421780262 - 4294967296, the same 32 bits read as
    // signed. Comparing parsed integers would break this.
    for (const char* other :
         {"03421780262", "3421780262 ", " 3421780262", "3421780263", "", "-873187034"})
        EXPECT_TRUE(FileCRC32Differs(file, other)) << other;

    const auto empty = dir.write("empty", "");
    EXPECT_FALSE(FileCRC32Differs(empty, "0"));
    EXPECT_TRUE(FileCRC32Differs(empty, "00"));
}

// Sizes around the read blocks of both the original 32 KiB reader and ours: the result must
// be the one pass of the table loop, whatever the block.
TEST(Crc32, FilesOfEverySizeAroundReadBlocksMatchTheTableLoop)
{
    TempDir dir;
    const std::size_t sizes[] = {1,
                                 4095,
                                 4096,
                                 4097,
                                 32767,
                                 32768,
                                 32769,
                                 (1u << 20) - 1,
                                 (1u << 20),
                                 (1u << 20) + 1,
                                 3 * (1u << 20) + 17};
    for (const auto size : sizes) {
        const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
        const auto file = dir.write("f.bin", bytes);
        EXPECT_EQ(FileCRC32(file), tableCrc(bytes)) << size;
    }
}

TEST(Crc32, UpdateInAnyChunkingEqualsOnePass)
{
    const std::string bytes = randomBytes(100000, 7);
    const std::uint32_t expected = tableCrc(bytes);
    for (const std::size_t chunk : {1u, 3u, 15u, 16u, 17u, 64u, 1000u, 32768u, 99999u}) {
        // CRC32Update carries the raw register from piece to piece, so it starts at all ones and
        // is inverted only after the last piece; the accumulator's value() is compared as it
        // comes.
        std::uint32_t running = 0xFFFFFFFFu;
        kelra::Crc32Accumulator acc;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            // The last piece is shorter when the chunk does not divide 100000: 32768 gives three
            // full pieces and one of 1696 bytes.
            const std::size_t n = std::min(chunk, bytes.size() - at);
            running = kelra::CRC32Update(running, bytes.data() + at, n);
            acc.update(std::as_bytes(std::span(bytes.data() + at, n)));
        }
        EXPECT_EQ(~running, expected) << chunk;
        EXPECT_EQ(acc.value(), expected) << chunk;
    }
    // A zero length hands the register back unchanged and not inverted.
    EXPECT_EQ(kelra::CRC32Update(0x12345678u, bytes.data(), 0), 0x12345678u);
}

TEST(Crc32, AnythingButARegularFileRaisesWithoutBeingRead)
{
    TempDir dir;
    EXPECT_THROW(FileCRC32(dir / "missing"), std::system_error);
    EXPECT_THROW(FileCRC32Differs(dir / "missing", "0"), std::system_error);
    EXPECT_THROW(FileCRC32(dir.path()), std::system_error);
    // A FIFO without a writer would block an open for reading for good; a device may never
    // end (/dev/zero) or block (a terminal).
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    EXPECT_THROW(FileCRC32(dir / "fifo"), std::system_error);
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    EXPECT_THROW(FileCRC32Differs(dir / "zero", "0"), std::system_error);
}

// A game file past 2 GiB: its size overflows a 32-bit file offset, which the 32-bit build must
// not use (the i386 build runs this row). Sparse, so it costs no disk; 2 GiB of zeros and one
// byte 0x01, its CRC computed apart.
TEST(Crc32, FilePastTwoGiB)
{
    TempDir dir;
    const auto path = dir / "big";
    dir.write("big", "");
    // One more than the largest signed 32-bit value, 2147483647; the appended byte lands at that
    // offset and makes the size 2147483649. The shift needs the wide type because 2147483648 does
    // not fit a 32-bit int.
    std::filesystem::resize_file(path, std::uintmax_t{1} << 31);
    std::ofstream(path, std::ios::binary | std::ios::app) << '\x01';
    EXPECT_EQ(FileCRC32(path), 2974367398u);
}

TEST(Crc32, FileHeldOpenForWritingByAnotherProcessStillReads)
{
    TempDir dir;
    const auto file = dir / "in-use.dat";
    kelra::test::ChildProcess holder({COMMON_CHILD, "hold-open", file.string(), "123456789"});
    // The child prints this only after its write has succeeded, so all nine bytes are there;
    // without the wait the file could still be missing or empty.
    ASSERT_EQ(holder.readLine(), "ready");
    EXPECT_EQ(CrcText(FileCRC32(file)), "3421780262");
    EXPECT_FALSE(FileCRC32Differs(file, "3421780262"));
}

} // namespace
