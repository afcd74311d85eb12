// The libarchive adapter against archives made at test time by Info-ZIP, 7-Zip and Python's
// zipfile module (the last for entries no honest tool writes).

#include "kelra/archive/LibarchiveReader.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using kelra::ArchiveError;
using kelra::ArchiveNameRefused;
using kelra::LibarchiveReader;
using kelra::LibarchiveReaderOptions;
using kelra::test::GeneratedBody;
using kelra::test::TempDir;

namespace {

// Windows-1252 bytes, as the engine passes them: "pässwörd€".
const std::string kCp1252Password = "p\xe4ssw\xf6rd\x80";
// Goes unquoted into the 7-Zip command lines, so it must hold only characters the shell leaves
// alone.
const std::string kAsciiPassword = "s3cret-Pass";

// ASSERT_EQ returns from this function only: after a failed command the calling test is marked
// failed but runs on.
void Shell(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Keys are paths relative to root with '/' separators, so two trees compare with one ==. Folders
// are left out, which is why an empty folder needs a check of its own. A missing root makes the
// iterator throw.
std::map<std::string, std::string> FilesBelow(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory())
            out[fs::relative(e.path(), root).generic_string()] = kelra::test::ReadFile(e.path());
    return out;
}

bool IsWritable(const fs::path& p)
{
    // Reads the mode bits instead of trying a write, because root can write to a read-only file.
    // One write bit, whoever it is for, counts as writable.
    const auto perms = fs::status(p).permissions();
    return (perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) !=
           fs::perms::none;
}

// The tree every tool packs: nested folders, an empty folder, a read-only file, a file big
// enough to be deflated in many blocks, with a known modification time.
void MakeSourceTree(const TempDir& dir)
{
    dir.write("src/data/a.txt", "alpha\n");
    dir.write("src/data/sub/deep/b.bin", GeneratedBody(300000));
    dir.write("src/readonly.txt", "new read-only\n");
    fs::create_directories(dir / "src/empty");
    fs::permissions(dir / "src/readonly.txt",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A date years back makes a file that merely kept its extraction time fail the later
    // comparison. The odd second, 05, does not fit ZIP's two-second field, so a reader going by
    // that field may land a second off.
    Shell("touch -d '2020-01-02 03:04:05' " + (dir / "src/data/sub/deep/b.bin").string());
}

// What FilesBelow must find after MakeSourceTree has been packed and extracted; change the two
// together. The empty folder has no row because FilesBelow lists no folders.
const std::map<std::string, std::string> kSourceFiles = {
    {"data/a.txt", "alpha\n"},
    {"data/sub/deep/b.bin", GeneratedBody(300000)},
    {"readonly.txt", "new read-only\n"},
};

// Existing installation: an old file, an old read-only file, a file the archive does not hold.
void MakeOldInstallation(const fs::path& base)
{
    // The comma operator creates the folder before WriteFile is called with the path in it.
    kelra::test::WriteFile((fs::create_directories(base / "data"), base / "data/a.txt"), "old\n");
    kelra::test::WriteFile(base / "readonly.txt", "old read-only\n");
    fs::permissions(base / "readonly.txt", fs::perms::owner_read);
    kelra::test::WriteFile(base / "keep.txt", "untouched\n");
}

// One way of making the archive, with the password the reader is given for it. The command must
// contain %Z, which Pack replaces once.
struct Tool
{
    const char* name;
    std::string command; // run in src; %Z is the archive path
    std::string password;
};

// The failure cases pick tools by position (0, 1, 2, 3 and 5), so add new ones at the end. The
// archive made without a password is still read with one: a password that is not needed must do no
// harm.
std::vector<Tool> Tools()
{
    return {
        {"Info-ZIP traditional",
         "zip -q -r -P '" + kCp1252Password + "' %Z data readonly.txt empty", kCp1252Password},
        {"7-Zip AES-256",
         "7z a -bd -tzip -mem=AES256 -p" + kAsciiPassword +
             " %Z data readonly.txt empty >/dev/null",
         kAsciiPassword},
        {"7-Zip AES-128 stored",
         "7z a -bd -tzip -mx0 -mem=AES128 -p" + kAsciiPassword +
             " %Z data readonly.txt empty >/dev/null",
         kAsciiPassword},
        {"7-Zip traditional",
         "7z a -bd -tzip -mem=ZipCrypto -p" + kAsciiPassword +
             " %Z data readonly.txt empty >/dev/null",
         kAsciiPassword},
        {"Info-ZIP without password", "zip -q -r %Z data readonly.txt empty", kCp1252Password},
        {"Info-ZIP Zip64 traditional",
         "zip -q -r -fz -P '" + kCp1252Password + "' %Z data readonly.txt empty", kCp1252Password},
    };
}

// Needs the tree from MakeSourceTree, since the command runs inside src. The archive is placed
// beside src, not in it, so a tool packing the whole folder cannot pick up its own output.
fs::path Pack(const TempDir& dir, const Tool& tool, const std::string& name = "archive.zip")
{
    const fs::path zip = dir / name;
    std::string command = tool.command;
    command.replace(command.find("%Z"), 2, zip.string());
    Shell("cd " + (dir / "src").string() + " && " + command);
    return zip;
}

// Looks for the suffix of unfinished files anywhere in the path, so a leftover folder of that name
// would be found as well.
void ExpectNoPartsLeft(const fs::path& root)
{
    for (const auto& e : fs::recursive_directory_iterator(root))
        EXPECT_EQ(e.path().string().find(".kelra-part"), std::string::npos) << e.path();
}

} // namespace

// Runs the whole round for each tool: pack, extract over an older installation, compare, then
// extract once more over the result. A fresh TempDir per tool keeps one tool's archive from being
// added to by the next.
TEST(LibarchiveReader, EveryToolsArchiveReplacesTheInstalledFiles)
{
    for (const auto& tool : Tools()) {
        SCOPED_TRACE(tool.name);
        TempDir dir;
        MakeSourceTree(dir);
        const fs::path zip = Pack(dir, tool);
        const fs::path base = dir / "game";
        MakeOldInstallation(base);

        LibarchiveReader reader;
        ASSERT_NO_THROW(reader.extractAll(zip, base, tool.password));

        // The archive's files replace the old ones of the same name, and keep.txt, which no
        // archive holds, must come through unchanged.
        auto expected = kSourceFiles;
        expected["keep.txt"] = "untouched\n";
        EXPECT_EQ(FilesBelow(base), expected);
        EXPECT_TRUE(fs::is_directory(base / "empty"));
        EXPECT_FALSE(IsWritable(base / "readonly.txt")); // replaced, and still read-only
        EXPECT_TRUE(IsWritable(base / "data/a.txt"));
        // ZIP's own time field has a two-second step.
        const auto drift = fs::last_write_time(base / "data/sub/deep/b.bin") -
                           fs::last_write_time(dir / "src/data/sub/deep/b.bin");
        EXPECT_LE(std::chrono::abs(drift), std::chrono::seconds(2));
        // Extracting again over the read-only result works as well.
        ASSERT_NO_THROW(reader.extractAll(zip, base, tool.password));
        EXPECT_EQ(FilesBelow(base), expected);
    }
}

// Three writers cover the two ways a ZIP name can be stored. The Python archive's placeholder @@
// is swapped for two bytes of the same length, so the offsets in the archive stay right, and
// replace() changes it in both the local header and the central directory, which must agree.
TEST(LibarchiveReader, NamesAreCodePage437UnlessFlaggedUtf8)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    // Info-ZIP stores the name's bytes as they are and flags nothing: 0x82 is "é" in CP437.
    kelra::test::WriteFile(dir / "src/caf\x82.txt", "cp437");
    Shell("cd " + (dir / "src").string() + " && zip -q -P pw " + (dir / "infozip.zip").string() +
          " 'caf\x82.txt'");
    fs::remove(dir / "src/caf\x82.txt");
    // 7-Zip flags a non-ASCII name as UTF-8.
    kelra::test::WriteFile(dir / "src/a\xc3\xa7\xc3\xa3o.txt", "utf8 by 7z");
    Shell("cd " + (dir / "src").string() + " && LC_ALL=C.UTF-8 7z a -bd -tzip -ppw " +
          (dir / "sevenzip.zip").string() + " 'a\xc3\xa7\xc3\xa3o.txt' >/dev/null");
    // Python flags non-ASCII names as UTF-8; the CP437 one is patched in afterwards, since
    // Python writes no unflagged non-ASCII name itself.
    Shell("cd " + dir.path().string() +
          " && python3 -c \"\nimport zipfile\n"
          "z = zipfile.ZipFile('python.zip', 'w')\n"
          "z.writestr('\\u00d1and\\u00fa/a\\u00e7\\u00e3o.txt', 'utf8 flagged')\n"
          "z.writestr('dos/@@.txt', 'dos name')\n"
          "z.close()\n"
          "d = open('python.zip', 'rb').read().replace(b'@@', b'\\x80\\xa4')\n"
          "open('python.zip', 'wb').write(d)\n\"");

    // All three archives go into one folder; their names do not clash, so a single comparison
    // covers them.
    const fs::path base = dir / "out";
    LibarchiveReader reader;
    reader.extractAll(dir / "infozip.zip", base, "pw");
    reader.extractAll(dir / "sevenzip.zip", base, "pw");
    reader.extractAll(dir / "python.zip", base, "");
    // Names must reach the disk as UTF-8 whatever the archive held: byte 0x82 becomes C3 A9, and
    // 0x80 0xA4 becomes C3 87 C3 B1. The literal is broken after \x91 because the 'a' that follows
    // would be read as another hex digit.
    const std::map<std::string, std::string> expected = {
        {"caf\xc3\xa9.txt", "cp437"},
        {"a\xc3\xa7\xc3\xa3o.txt", "utf8 by 7z"},
        {"\xc3\x91"
         "and\xc3\xba/a\xc3\xa7\xc3\xa3o.txt",
         "utf8 flagged"},
        {"dos/\xc3\x87\xc3\xb1.txt", "dos name"},
    };
    EXPECT_EQ(FilesBelow(base), expected);
}

// Each case damages an archive or gives a wrong password, then extracts over an old installation.
// The call must throw, the old b.bin must survive, and no partial file may remain.
TEST(LibarchiveReader, FailuresThrowAndLeaveTheOldFilesAsTheyWere)
{
    struct Case
    {
        const char* name;
        std::size_t tool;        // index into Tools()
        std::string password;    // given to the reader
        // The statement ends up inside a double-quoted shell argument, so it may use single quotes
        // only.
        std::string damage;      // python statement on bytearray d, or empty
        bool someFilesMayChange; // entries before the damaged one are written
    };
    // The offsets count from the first place the name deep/b.bin occurs, its local header, and are
    // large enough to land in the entry's data. The Zip64 case skips the ten bytes of the name,
    // then walks the extra fields (two bytes of id, two of length, then the content) until it
    // meets id 1. The size starts at i + 4, so i + 8 is its fifth byte, and adding 1 there adds
    // 2^32 to the size while its low 32 bits stay as they were.
    const std::vector<Case> cases = {
        {"wrong traditional password", 0, "p\xe4ssw\xf6rd", "", false},
        {"wrong AES password", 1, kAsciiPassword + "x", "", false},
        {"no password for an AES archive", 1, "", "", false},
        {"damaged deflate data", 3, kAsciiPassword,
         "i = d.find(b'deep/b.bin') + 400; d[i:i+64] = bytes(64)", true},
        {"damaged stored AES data", 2, kAsciiPassword,
         "i = d.find(b'deep/b.bin') + 5000; d[i:i+64] = bytes(64)", true},
        {"cut short", 0, kCp1252Password, "del d[len(d)//2:]", false},
        // The reader checks only the low 32 bits of a Zip64 size; the writer would pad the
        // file with 4 GiB of zeros and call it done.
        {"data 4 GiB shorter than its Zip64 size", 5, kCp1252Password,
         "i = d.find(b'deep/b.bin') + 10\n"
         "while d[i:i+2] != b'\\x01\\x00': i += 4 + d[i+2] + 256 * d[i+3]\n"
         "d[i + 8] += 1",
         true},
        {"not an archive", 0, kCp1252Password, "d[:] = b'<html>404</html>'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeSourceTree(dir);
        const fs::path zip = Pack(dir, Tools()[c.tool]);
        if (!c.damage.empty())
            Shell("cd " + dir.path().string() +
                  " && python3 -c \"d = bytearray(open('archive.zip', "
                  "'rb').read())\n" +
                  c.damage + "\nopen('archive.zip', 'wb').write(d)\"");
        const fs::path base = dir / "game";
        MakeOldInstallation(base);
        // Without an old b.bin there would be nothing to show that a failed entry leaves the
        // existing file alone.
        kelra::test::WriteFile(
            (fs::create_directories(base / "data/sub/deep"), base / "data/sub/deep/b.bin"),
            "old b\n");
        // Taken after the last change to the installation and before extracting, so a difference
        // can only come from the reader.
        const auto before = FilesBelow(base);

        LibarchiveReader reader;
        EXPECT_THROW(reader.extractAll(zip, base, c.password), ArchiveError);

        // Checked before FilesBelow reads the files into memory: had b.bin been padded to 4 GiB,
        // the test stops here instead of loading it.
        ASSERT_LT(fs::file_size(base / "data/sub/deep/b.bin"), 1u << 20);
        const auto after = FilesBelow(base);
        EXPECT_EQ(after.at("data/sub/deep/b.bin"), "old b\n"); // the failed entry
        // Where the failure must show before anything is written, the whole tree has to be the
        // same. In the other cases a.txt comes before the damaged b.bin and may already be new.
        if (!c.someFilesMayChange) {
            EXPECT_EQ(after, before);
        }
        // Holds whether the old file stayed or the new one replaced it, as both are read-only.
        EXPECT_FALSE(IsWritable(base / "readonly.txt"));
        ExpectNoPartsLeft(base);
    }

    // An archive that does not exist must give the same exception type as a damaged one.
    TempDir dir;
    LibarchiveReader reader;
    EXPECT_THROW(reader.extractAll(dir / "missing.zip", dir / "game", "pw"), ArchiveError);
}

// Tries to get out of the base folder by parent steps, an absolute path, backslashes, a network
// share, a link already on disk and a link stored in the archive. Nothing may appear in the
// outside folder, while ordinary entries must still be written.
TEST(LibarchiveReader, EntriesThatWouldLeaveTheBaseFolderAreNotWritten)
{
    TempDir dir;
    const fs::path base = dir / "game";
    const fs::path outside = dir / "outside";
    fs::create_directories(base);
    fs::create_directories(outside);
    // A link someone left inside the installation, pointing out of it.
    fs::create_directory_symlink(outside, base / "trap");

    // Backslashes are escaped once for C++ and once for Python, so four in the source are one in
    // the entry's name. For the stored link, create_system 3 means Unix and the upper 16 bits of
    // external_attr are the file mode: 0o120000 is a symbolic link, and the entry's content is its
    // target.
    const std::string script =
        "import zipfile\n"
        "z = zipfile.ZipFile('evil.zip', 'w')\n"
        "for n in ['../outside/e1.txt', 'a/../../outside/e2.txt',\n"
        "          '" +
        outside.string() +
        "/e3.txt',\n"
        "          '..\\\\outside\\\\e6.txt', 'sub\\\\..\\\\..\\\\outside\\\\e7.txt',\n"
        "          '\\\\\\\\server\\\\share\\\\e8.txt']:\n"
        "    z.writestr(n, 'evil')\n"
        "z.writestr('trap/e9.txt', 'through the planted link')\n"
        "link = zipfile.ZipInfo('link')\n"
        "link.create_system = 3\n"
        "link.external_attr = 0o120777 << 16\n"
        "z.writestr(link, '" +
        outside.string() +
        "')\n"
        "z.writestr('link/e10.txt', 'through the link')\n"
        "z.writestr('good/ok.txt', 'good')\n"
        "z.writestr('dir\\\\win.txt', 'windows separator')\n"
        "z.close()\n";
    kelra::test::WriteFile(dir / "make.py", script);
    Shell("cd " + dir.path().string() + " && python3 make.py");

    LibarchiveReader reader;
    // Both outcomes are accepted, a throw or a silent skip; the checks below hold for either.
    try {
        reader.extractAll(dir / "evil.zip", base, "");
    } catch (const ArchiveError&) {
        // Refusing the link inside the installation is as good as skipping the entry.
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::is_symlink(base / "link"));
    // The planted trap link does not show up here: the iterator does not descend into it, and
    // is_directory() follows it and so counts it as a folder.
    const auto files = FilesBelow(base);
    // at() throws for a missing name, so the good entries, stored after the bad ones, must have
    // been written even if extractAll threw.
    EXPECT_EQ(files.at("good/ok.txt"), "good");
    EXPECT_EQ(files.at("dir/win.txt"), "windows separator");
    // Looks at content, not names, so an entry written inside the base under a shortened name is
    // caught too. The two entries that go through links have other content and are judged by the
    // outside folder alone.
    for (const auto& [name, content] : files)
        EXPECT_NE(content, "evil") << name;
}

// A name that is a drive or a stream on Windows, or one the launcher keeps for itself, refuses
// the archive before anything of it is written, on every system.
TEST(LibarchiveReader, AnArchiveNamingADriveAStreamOrTheLaunchersFilesIsRefusedWhole)
{
    // The name is pasted into a single-quoted Python string, so a new one must not hold a quote,
    // and a backslash would need escaping for Python.
    for (const char* name : {"C:/e.txt", "c:e.txt", "a/C:/b", "a/file:stream", "kelra2.settings",
                             "Launcher/accepted-release", "data/x.kelrapart", "ZulLauncher"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path base = dir / "game";
        kelra::test::WriteFile(dir / "make.py", std::string("import zipfile\n"
                                                            "z = zipfile.ZipFile('evil.zip', 'w')\n"
                                                            "z.writestr('good/ok.txt', 'good')\n"
                                                            "z.writestr('") +
                                                    name + "', 'evil')\nz.close()\n");
        Shell("cd " + dir.path().string() + " && python3 make.py");
        LibarchiveReader reader;
        // The harmless good/ok.txt is stored first, so a reader that checked names only as it
        // reached them would already have written it. The empty tree shows that the names are
        // checked before the first write.
        EXPECT_THROW(reader.extractAll(dir / "evil.zip", base, ""), ArchiveNameRefused);
        EXPECT_TRUE(FilesBelow(base).empty());
    }
}

TEST(LibarchiveReader, SafeRelativePathRefusesEveryWayOut)
{
    // An empty result means refused, and is also what an empty name or a lone dot gives. Dots
    // count only when they are a whole component: a..b/c.. passes, while a/../b is refused
    // although it would stay inside. Backslashes separate like slashes, and a colon anywhere
    // refuses the name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.txt", "a.txt"},
        {"dir/sub/a.txt", "dir/sub/a.txt"},
        {"dir\\sub\\a.txt", "dir/sub/a.txt"},
        {"./dir//a.txt", "dir/a.txt"},
        {"dir/", "dir"},
        {"a..b/c..", "a..b/c.."},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"../a", ""},
        {"a/../b", ""},
        {"a/..", ""},
        {"..\\a", ""},
        {"a\\..\\..\\b", ""},
        {"/etc/passwd", ""},
        {"\\windows\\a", ""},
        {"\\\\server\\share\\a", ""},
        {"C:/a", ""},
        {"c:a", ""},
        {"Z:\\a", ""},
        {"a/C:/b", ""},
        {"a\\c:\\b", ""},
        {"dir/file:stream", ""},
        {"file:stream", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(LibarchiveReader::SafeRelativePath(name).generic_string(), expected) << name;
}

// Extracts the same encrypted archive with one worker and with two, and expects equal trees. The
// sizes grow with the index, so the workers have entries of uneven length to share.
TEST(LibarchiveReader, TwoReadersGiveTheSameTreeAsOne)
{
    TempDir dir;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 24; ++i) {
        // For example i = 7 gives d3/s1/f7.bin. The remainders by 4 and 3 make twelve folders with
        // two files each (i and i + 12), so two workers may need the same folder at the same time.
        const std::string rel = "d" + std::to_string(i % 4) + "/s" + std::to_string(i % 3) + "/f" +
                                std::to_string(i) + ".bin";
        // Dropping the first i characters shifts each body, so content written under another
        // entry's name is noticed. The last file has 200000 + 23 * 40000 - 23 = 1119977 bytes.
        expected[rel] = GeneratedBody(200000 + i * 40000).substr(static_cast<std::size_t>(i));
        dir.write("src/" + rel, expected[rel]);
    }
    Shell("cd " + (dir / "src").string() + " && zip -q -r -P '" + kCp1252Password + "' " +
          (dir / "big.zip").string() + " .");

    for (unsigned workers : {1u, 2u}) {
        SCOPED_TRACE(workers);
        const fs::path base = dir / ("out" + std::to_string(workers));
        LibarchiveReader reader(LibarchiveReaderOptions{workers, {}});
        reader.extractAll(dir / "big.zip", base, kCp1252Password);
        EXPECT_EQ(FilesBelow(base), expected);

        // The same reader is used again after a success, and a wrong password must leave no file
        // from either worker. FilesBelow also needs the folder itself to exist by then.
        const fs::path wrong = dir / ("wrong" + std::to_string(workers));
        EXPECT_THROW(reader.extractAll(dir / "big.zip", wrong, "nope"), ArchiveError);
        EXPECT_TRUE(FilesBelow(wrong).empty());
    }
}

TEST(LibarchiveReader, ARelativeOrMissingBaseFolderIsCreated)
{
    TempDir dir;
    MakeSourceTree(dir);
    const fs::path zip = Pack(dir, Tools()[0]);
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process, and "pack" is resolved against it.
    // EXPECT_NO_THROW carries on after a failure, so the line that puts the old folder back still
    // runs.
    fs::current_path(dir.path());
    LibarchiveReader reader;
    EXPECT_NO_THROW(reader.extractAll(zip, "pack", kCp1252Password));
    fs::current_path(previous);
    EXPECT_EQ(FilesBelow(dir / "pack"), kSourceFiles);
}

// The umask belongs to the whole process, so a worker that changes it for a moment could affect
// files another worker is creating. Thousands of small entries and three rounds give such an
// overlap many chances to show.
TEST(LibarchiveReader, StoredModesMeetTheUmaskAndTheUmaskSurvivesTwoReaders)
{
    TempDir dir;
    // Many small world-writable entries, as an archive made without permission bits gives.
    kelra::test::WriteFile(dir / "make.py",
                           "import zipfile\n"
                           "z = zipfile.ZipFile('modes.zip', 'w')\n"
                           "for i in range(3000):\n"
                           "    info = zipfile.ZipInfo('d%d/f%d.bin' % (i % 10, i))\n"
                           "    info.create_system = 3\n"
                           "    info.external_attr = 0o100666 << 16\n"
                           "    z.writestr(info, bytes([i % 251]) * 4000)\n"
                           "z.close()\n");
    Shell("cd " + dir.path().string() + " && python3 make.py");

    const mode_t previous = ::umask(022);
    for (int round = 0; round < 3; ++round) {
        const fs::path base = dir / ("out" + std::to_string(round));
        LibarchiveReader reader(LibarchiveReaderOptions{2, {}});
        reader.extractAll(dir / "modes.zip", base, "");
        // umask() can only be read by setting it: the call returns the value the reader left and
        // puts 022 in place for the next round.
        EXPECT_EQ(::umask(022), mode_t{022}) << "round " << round;
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(base)) {
            if (!e.is_regular_file())
                continue;
            ++files;
            struct stat st
            {
            };
            ::stat(e.path().c_str(), &st);
            // The stored mode 0666 without the umask's 022 leaves 0644.
            ASSERT_EQ(st.st_mode & 0777, 0644u) << e.path();
        }
        // Without the count, entries that were never written would pass, as the loop checks only
        // files it finds.
        EXPECT_EQ(files, 3000u);
    }
    ::umask(previous);
}

// Packing comes before the limit is set, because child processes inherit it and the packer could
// fail instead of the reader.
TEST(LibarchiveReader, AWriteThatFailsThrowsAndKeepsTheOldFile)
{
    TempDir dir;
    MakeSourceTree(dir);
    const fs::path zip = Pack(dir, Tools()[1]);
    const fs::path base = dir / "game";
    MakeOldInstallation(base);
    kelra::test::WriteFile(
        (fs::create_directories(base / "data/sub/deep"), base / "data/sub/deep/b.bin"), "old b\n");

    // A full disk, as far as this process can tell: no file may grow beyond 100 KB.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    // Growing a file past the limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error that the reader can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it again
    // afterwards. Of the packed files, only b.bin with its 300000 bytes goes over 100000.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        LibarchiveReader reader;
        reader.extractAll(zip, base, kAsciiPassword);
    } catch (const ArchiveError&) {
        // Only noted here, so that the limit and the signal handler are put back before the result
        // is checked.
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(kelra::test::ReadFile(base / "data/sub/deep/b.bin"), "old b\n");
    ExpectNoPartsLeft(base);
}
