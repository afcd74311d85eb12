// The one-step replacement of the files the installation cannot start without. What a power
// cut does cannot be shown by a test; the order in which the changes reach the system can: the
// helper runs each routine with every write, flush, rename and removal traced at the C
// library's boundary.
#include "kelra/common/AtomicFile.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/KillPoint.h"
#include "kelra/test/TempDir.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace {

using namespace kelra;
using namespace kelra::test;
namespace fs = std::filesystem;

// The trace of one call of the helper, with the folder written as "D" and a file name the
// routine made up as "<staged>".
std::vector<std::string> Trace(const TempDir& dir, std::vector<std::string> args)
{
    const fs::path trace = dir / "trace.txt";
    args.insert(args.begin(), COMMON_CHILD);
    const ProcessResult result = RunProcess(args, TraceEnv("common_child", trace));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
    const std::string folder = fs::canonical(dir.path()).string();
    std::vector<std::string> lines;
    for (std::string line : ReadLines(trace)) {
        for (std::size_t at; (at = line.find(folder)) != std::string::npos;)
            line.replace(at, folder.size(), "D");
        lines.push_back(std::regex_replace(line, std::regex(R"(D/\.[^ /]+\.tmp\d+)"), "<staged>"));
    }
    fs::remove(trace);
    return lines;
}

TEST(AtomicFile, EachRoutineFlushesTheBytesBeforeTheRenameAndTheFolderAfterIt)
{
    TempDir dir;
    const std::string d = fs::canonical(dir.path()).string();
    using Lines = std::vector<std::string>;

    EXPECT_EQ(Trace(dir, {"write-atomically", d + "/kelra2.dat", "x=1"}),
              (Lines{"write <staged>", "fsync <staged>", "rename <staged> D/kelra2.dat",
                     "fsync D"}));
    // An existing file's permission bits go to the new file before its bytes are flushed.
    EXPECT_EQ(Trace(dir, {"write-atomically", d + "/kelra2.dat", "x=2"}),
              (Lines{"write <staged>", "chmod <staged>", "fsync <staged>",
                     "rename <staged> D/kelra2.dat", "fsync D"}));
    EXPECT_EQ(dir.read("kelra2.dat"), "x=2");

    dir.write("temp.data.kelrapart", "new launcher");
    EXPECT_EQ(Trace(dir, {"replace", d + "/temp.data.kelrapart", d + "/temp.data", "flushed"}),
              (Lines{"fsync D/temp.data.kelrapart",
                     "rename D/temp.data.kelrapart D/temp.data", "fsync D"}));
    // A game file: the next scan repairs what a power cut damages, so nothing waits for the disk.
    dir.write("game.dat.kelrapart", "game");
    EXPECT_EQ(Trace(dir, {"replace", d + "/game.dat.kelrapart", d + "/game.dat", "cached"}),
              (Lines{"rename D/game.dat.kelrapart D/game.dat"}));

    EXPECT_EQ(Trace(dir, {"move", d + "/temp.data", d + "/kelra2launcher"}),
              (Lines{"rename D/temp.data D/kelra2launcher", "fsync D"}));
    EXPECT_EQ(Trace(dir, {"remove", d + "/game.dat"}), (Lines{"unlink D/game.dat", "fsync D"}));
    EXPECT_EQ(dir.read("kelra2launcher"), "new launcher");
}

TEST(AtomicFile, FailuresLeaveBothFilesAsTheyWere)
{
    TempDir dir;
    dir.write("target", "old");
    dir.write("staged", "new");
    for (const auto durability : {Durability::Flushed, Durability::Cached}) {
        EXPECT_THROW(ReplaceFile(dir / "missing", dir / "target", durability), std::system_error);
        EXPECT_THROW(ReplaceFile(dir / "staged", dir / "no-folder" / "target", durability),
                     std::system_error);
        EXPECT_EQ(dir.read("target"), "old");
        EXPECT_EQ(dir.read("staged"), "new");
    }
    EXPECT_THROW(MoveFileDurably(dir / "missing", dir / "target"), std::system_error);
    EXPECT_FALSE(RemoveFileDurably(dir / "missing"));
    fs::create_directories(dir / "folder");
    EXPECT_THROW(RemoveFileDurably(dir / "folder"), std::system_error);
    EXPECT_EQ(dir.read("target"), "old");

    ReplaceFile(dir / "staged", dir / "target", Durability::Cached);
    EXPECT_EQ(dir.read("target"), "new");
    EXPECT_FALSE(fs::exists(dir / "staged"));
    EXPECT_TRUE(RemoveFileDurably(dir / "target"));
    EXPECT_FALSE(fs::exists(dir / "target"));
}

// The new file takes the old one's permission bits before it is flushed; bits that allow
// writing only must not stop the flush. Run as an unprivileged owner, where the bits apply.
TEST(AtomicFile, AFileItsOwnerMayOnlyWriteIsReplacedToo)
{
    constexpr uid_t kNobody = 65534;
    TempDir dir;
    const fs::path target = dir / "kelra2.cfg";
    dir.write("kelra2.cfg", "old");
    fs::permissions(target, fs::perms::owner_write);
    const bool root = ::geteuid() == 0;
    if (root) {
        fs::permissions(dir.path(), fs::perms::all);
        ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                     ::setresuid(kNobody, kNobody, kNobody) != 0))
            ::_exit(2);
        try {
            WriteFileAtomically(target, "new");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the rights could not be dropped";
    fs::permissions(target, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_write | fs::perms::owner_read);
}

} // namespace
