// Read-only files in the installation are replaced and removed as any other (the game's files
// are overwritten whatever their attributes). Windows refuses to rename over or delete a
// read-only file; wine 8 refuses the removal but lets the rename through, so for the renames
// the suite looks at what the target is like at the moment of the rename.

#include "ReadOnly_win32.h"
#include "ScratchFolder.h"
#include "kelra/archive/LibarchiveReader.h"
#include "kelra/common/AtomicFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <windows.h>

#undef ReplaceFile

namespace fs = std::filesystem;
using kelra::test::ScratchFolder;

namespace {

void Write(const fs::path& file, const std::string& content)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file with the read-only attribute, as a player's copy or an installer may leave it.
void WriteReadOnly(const fs::path& file, const std::string& content)
{
    Write(file, content);
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_NE(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

bool ReadOnly(const fs::path& file)
{
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

TEST(ReadOnlyTarget, TheRenameFindsTheAttributeDroppedAndTheOldFileInPlace)
{
    const ScratchFolder folder(L"kelra somente leitura");
    const fs::path target = folder / L"jogo.dat";
    WriteReadOnly(target, "old");
    bool sawReadOnly = true;
    std::string sawContent;
    EXPECT_TRUE(kelra::detail::EvenIfReadOnly(target, [&] {
        sawReadOnly = ReadOnly(target);
        sawContent = Read(target);
        return true;
    }));
    EXPECT_FALSE(sawReadOnly);
    EXPECT_EQ(sawContent, "old"); // never a moment without the file
}

TEST(ReadOnlyTarget, AFailedRenamePutsTheAttributeBackWithItsError)
{
    const ScratchFolder folder(L"kelra somente leitura");
    const fs::path target = folder / L"jogo.dat";
    WriteReadOnly(target, "old");
    EXPECT_FALSE(kelra::detail::EvenIfReadOnly(target, [] {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(ReadOnly(target));
    EXPECT_EQ(Read(target), "old");
}

TEST(ReadOnlyTarget, WritableTargetsAndMissingOnesAreLeftAsTheyAre)
{
    const ScratchFolder folder(L"kelra somente leitura");
    const fs::path target = folder / L"jogo.dat";
    Write(target, "old");
    const DWORD before = ::GetFileAttributesW(target.c_str());
    DWORD during = 0;
    EXPECT_TRUE(kelra::detail::EvenIfReadOnly(target, [&] {
        during = ::GetFileAttributesW(target.c_str());
        return true;
    }));
    EXPECT_EQ(during, before);
    EXPECT_TRUE(kelra::detail::EvenIfReadOnly(folder / L"nada.dat", [] { return true; }));
}

// Each way a file of the installation is replaced or removed, over a read-only one.
TEST(ReadOnlyTarget, ReplacedAndRemovedThroughEveryPath)
{
    const ScratchFolder folder(L"kelra somente leitura");
    const fs::path flushed = folder / L"kelra2launcher.exe";
    WriteReadOnly(flushed, "launcher 1");
    Write(folder / L"staged-1", "launcher 2");
    kelra::ReplaceFile(folder / L"staged-1", flushed, kelra::Durability::Flushed);
    EXPECT_EQ(Read(flushed), "launcher 2");

    const fs::path cached = folder / L"data" / L"mapa.dat";
    WriteReadOnly(cached, "map 1");
    Write(folder / L"staged-2", "map 2");
    kelra::MoveFileOver(folder / L"staged-2", cached);
    EXPECT_EQ(Read(cached), "map 2");

    const fs::path removed = folder / L"kelra2launcher.exe.old";
    WriteReadOnly(removed, "launcher 1");
    EXPECT_TRUE(kelra::RemoveFileDurably(removed));
    EXPECT_FALSE(fs::exists(removed));
    EXPECT_FALSE(kelra::RemoveFileDurably(removed));
}

// An archive entry unpacked over a read-only file of the same name.
TEST(ReadOnlyTarget, AnArchiveEntryReplacesAReadOnlyFile)
{
    const ScratchFolder folder(L"kelra somente leitura");
    WriteReadOnly(folder / L"data" / L"a.txt", "old alpha\n");
    kelra::LibarchiveReader().extractAll(fs::path("archives") / "pkware.zip", folder.path(),
                                         "p\xe4ssw\xf6rd\x80");
    EXPECT_EQ(Read(folder / L"data" / L"a.txt"), "alpha\n");
}

} // namespace
