// The archive adapter over our libarchive build: real archives (made at build time by Info-ZIP
// and 7-Zip, see make-archives.sh) extracted into a folder whose name no ANSI code page holds.

#include "ScratchFolder.h"
#include "kelra/archive/LibarchiveReader.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <ostream>
#include <string>

namespace fs = std::filesystem;
using kelra::ArchiveError;
using kelra::LibarchiveReader;
using kelra::test::ScratchFolder;

namespace {

// Windows-1252 bytes, as the engine passes them: "pässwörd€".
const std::string kCp1252Password = "p\xe4ssw\xf6rd\x80";
const std::string kAesPassword = "s3cret-Pass";

std::string Utf8(const std::u8string& text)
{
    // Copies the UTF-8 bytes unchanged from char8_t to char, the type that the file map and the
    // error text use.
    return std::string(text.begin(), text.end());
}

std::string Numbers()
{
    std::string text;
    // Gives 238,894 digits and 50,000 line ends, 288,894 bytes in all. The archives'
    // data/sub/b.txt must hold the same bytes, so a new range here needs new archives.
    for (int i = 1; i <= 50000; ++i)
        text += std::to_string(i) + "\n";
    return text;
}

// Every file below root, by its UTF-8 name relative to root, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Folders get no entry, so an empty one does not count as a file left behind.
        if (entry.is_directory())
            continue;
        // Text mode would turn CRLF into LF on Windows and hide a difference in the bytes.
        std::ifstream in(entry.path(), std::ios::binary);
        // The generic form has forward slashes, so the key reads data/sub/b.txt on Windows too.
        files[Utf8(fs::relative(entry.path(), root).generic_u8string())] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

struct Case
{
    // Becomes the end of the test's name, so it must be unique and hold only ASCII letters, digits
    // or underscores.
    const char* name;
    const char* archive;
    std::string password;
    std::map<std::string, std::string> files;
};

// GoogleTest finds this by argument lookup; without it a failure would show the parameter as raw
// bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class Archives : public testing::TestWithParam<Case>
{};

TEST_P(Archives, ExtractEveryFileUnderItsUnicodeName)
{
    const ScratchFolder target(u8"kelra Zielordner ü€ 日本");
    LibarchiveReader().extractAll(fs::path("archives") / GetParam().archive, target.path(),
                                  GetParam().password);
    // Whole maps are compared: a missing, extra, renamed or altered file fails the test.
    EXPECT_EQ(FilesBelow(target.path()), GetParam().files);
}

TEST_P(Archives, WrongPasswordLeavesNothingBehind)
{
    const ScratchFolder target(u8"kelra Zielordner ü€ 日本");
    EXPECT_THROW(LibarchiveReader().extractAll(fs::path("archives") / GetParam().archive,
                                               target.path(), "wrong password"),
                 ArchiveError);
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // template arguments.
    EXPECT_EQ(FilesBelow(target.path()), (std::map<std::string, std::string>{}));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Archives,
    testing::Values(
        Case{"InfoZipTraditionalPkware", "pkware.zip", kCp1252Password,
             {{"data/a.txt", "alpha\n"}, {"data/sub/b.txt", Numbers()}}},
        Case{"SezuiMfnHglQlvDpk744", "aes256.zip", kAesPassword,
             {{"data/a.txt", "alpha\n"},
              {"data/sub/b.txt", Numbers()},
              {Utf8(u8"Ünïcödé/café.txt"), Utf8(u8"café\n")}}}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(Archives, MissingArchiveNamesItInUtf8)
{
    const ScratchFolder target(u8"kelra Zielordner ü€ 日本");
    const fs::path missing = target.path() / u8"nicht da ü.zip";
    try {
        LibarchiveReader().extractAll(missing, target.path(), kAesPassword);
        FAIL() << "no error for a missing archive";
    } catch (const ArchiveError& e) {
        // The search is by bytes: ü is C3 BC in UTF-8 but FC in Windows-1252, so a message in the
        // ANSI code page would not match.
        EXPECT_NE(std::string(e.what()).find(Utf8(u8"nicht da ü.zip")), std::string::npos)
            << e.what();
    }
}

} // namespace
