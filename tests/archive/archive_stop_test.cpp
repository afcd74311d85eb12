// The reader's owner going away: the extraction ends at the next entry or data block, keeps
// what it finished, and leaves no unfinished entry behind.

#include "kelra/archive/LibarchiveReader.h"
#include "kelra/test/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace fs = std::filesystem;
using kelra::ArchiveError;
using kelra::LibarchiveReader;
using kelra::LibarchiveReaderOptions;
using kelra::test::TempDir;

namespace {

// first.txt (small), then second.bin (several data blocks).
fs::path MakeArchive(const TempDir& dir)
{
    const auto tree = dir / "tree";
    fs::create_directories(tree);
    std::ofstream(tree / "first.txt") << "first";
    {
        std::ofstream second(tree / "second.bin", std::ios::binary);
        for (int i = 0; i < 64; ++i)
            second << std::string(64 * 1024, static_cast<char>('a' + i % 26));
    }
    const auto zip = dir / "two.zip";
    const std::string command =
        "cd '" + tree.string() + "' && zip -q -X '" + zip.string() + "' first.txt second.bin";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return zip;
}

struct StopCase
{
    const char* name;
    int askedBeforeStop; // the stop request reads true from this question on (0: at once)
    bool firstKept;
};

// Rows are named by their case in test output.
void PrintTo(const StopCase& row, std::ostream* out)
{
    *out << row.name;
}

class ArchiveStop : public ::testing::TestWithParam<StopCase>
{
};

TEST_P(ArchiveStop, EndsAtTheNextCheckKeepingOnlyFinishedEntries)
{
    TempDir dir;
    const auto zip = MakeArchive(dir);
    int asked = 0;
    LibarchiveReaderOptions options;
    options.workers = 1;
    options.stopRequested = [&] { return asked++ >= GetParam().askedBeforeStop; };
    LibarchiveReader reader(options);
    const auto out = dir / "out";

    EXPECT_THROW(reader.extractAll(zip, out, ""), ArchiveError);
    EXPECT_EQ(fs::exists(out / "first.txt"), GetParam().firstKept);
    EXPECT_FALSE(fs::exists(out / "second.bin"));
    for (const auto& entry : fs::recursive_directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find("part"), std::string::npos)
            << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ArchiveStop,
    ::testing::Values(StopCase{"BeforeTheFirstEntry", 0, false},
                      // first.txt: one check before it, one per data block; then second.bin's
                      // check before the entry and its first block pass, its second block stops.
                      StopCase{"InsideTheSecondEntry", 4, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ArchiveStop, NeverRaisedExtractsEverything)
{
    TempDir dir;
    const auto zip = MakeArchive(dir);
    LibarchiveReaderOptions options;
    options.stopRequested = [] { return false; };
    LibarchiveReader reader(options);
    reader.extractAll(zip, dir / "out", "");
    EXPECT_TRUE(fs::exists(dir / "out" / "first.txt"));
    EXPECT_EQ(fs::file_size(dir / "out" / "second.bin"), 64u * 64 * 1024);
}

} // namespace
