// The staged file a download goes to, and the order of the stages in front of it.

#include "kelra/core/update/FileSinks.h"
#include "kelra/core/update/ReleaseSinks.h"
#include "kelra/test/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace kelra;
using namespace kelra::update;
using kelra::test::TempDir;

std::span<const std::byte> bytesOf(const std::string& text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Each way a staged file ends: the target holds the new bytes only after a commit, and the
// staged file is gone in every case.
TEST(StagedFile, CommitsOrRollsBack)
{
    enum class End { Commit, RollBack, Dropped };
    for (const End end : {End::Commit, End::RollBack, End::Dropped}) {
        TempDir dir;
        const fs::path target = dir.write("game/run.sh", "old");
        fs::permissions(target, fs::perms(0750), fs::perm_options::replace);
        {
            StagedFile staged(dir / "game/run.sh.kelrapart", target);
            staged.write(bytesOf("new"));
            staged.close();
            EXPECT_EQ(dir.read("game/run.sh.kelrapart"), "new");
            if (end == End::Commit)
                staged.commit(Durability::Cached);
            else if (end == End::RollBack)
                staged.rollBack();
        }
        EXPECT_EQ(dir.read("game/run.sh"), end == End::Commit ? "new" : "old");
        EXPECT_FALSE(fs::exists(dir / "game/run.sh.kelrapart"));
        // A replaced file keeps its permission bits (an executable stays one).
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0750));
    }
}

// A commit that cannot replace the target leaves the target as it was; the staged file goes
// with its owner.
TEST(StagedFile, FailedCommitLeavesTheTarget)
{
    TempDir dir;
    dir.write("data/kept", "x");
    {
        StagedFile staged(dir / "data.kelrapart", dir / "data");
        staged.write(bytesOf("new"));
        staged.close();
        EXPECT_THROW(staged.commit(Durability::Flushed), std::system_error);
    }
    EXPECT_EQ(dir.read("data/kept"), "x");
    EXPECT_FALSE(fs::exists(dir / "data.kelrapart"));
}

// Refuses every byte after the first `limit`, as a check in front of the chain does.
class Refuse : public ByteSink
{
public:
    Refuse(ByteSink& next, std::size_t limit) : m_next(next), m_left(limit) {}
    void write(std::span<const std::byte> bytes) override
    {
        if (bytes.size() > m_left)
            throw std::runtime_error("too many bytes");
        m_left -= bytes.size();
        m_next.write(bytes);
    }

private:
    ByteSink& m_next;
    std::size_t m_left;
};

// The stage added last sees the bytes first: what it refuses reaches neither the CRC nor the
// file.
TEST(SinkChain, LastAddedStageSeesTheBytesFirst)
{
    TempDir dir;
    StagedFile staged(dir / "a.kelrapart", dir / "a");
    SinkChain chain(staged);
    const CrcSink& crc = chain.add<CrcSink>();
    chain.add<Refuse>(4);
    chain.head().write(bytesOf("abc"));
    EXPECT_THROW(chain.head().write(bytesOf("de")), std::runtime_error);
    staged.close();
    EXPECT_EQ(dir.read("a.kelrapart"), "abc");
    EXPECT_EQ(CrcText(crc.value()), CrcText(CRC32Update(0xFFFFFFFFu, "abc", 3) ^ 0xFFFFFFFFu));
}

// A body may take the disk only down to the reserve: the chunk that would go below it, and
// everything after it, never reach the file.
TEST(DiskReserveSink, PassesBytesOnlyWhileTheDiskKeepsItsReserve)
{
    TempDir dir;
    const auto free = static_cast<std::int64_t>(fs::space(dir.path()).available);
    struct Case
    {
        std::int64_t reserve;
        std::string passed;
        bool exceeded;
    };
    const Case cases[] = {
        {0, "abcdef", false},
        {free / 2, "abcdef", false},
        {free + (std::int64_t{1} << 30), "", true}, // more than the disk has
        {INT64_MAX, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reserve);
        StringSink file;
        DiskReserveSink reserve(file, dir.path(), c.reserve);
        bool refused = false;
        for (const char* chunk : {"ab", "cd", "ef"}) {
            try {
                reserve.write(bytesOf(chunk));
            } catch (const std::runtime_error&) {
                refused = true;
            }
        }
        EXPECT_EQ(file.bytes(), c.passed);
        EXPECT_EQ(refused, c.exceeded);
        EXPECT_EQ(reserve.exceeded(), c.exceeded);
    }
}

// What an earlier run left is kept only under a note for the same URL whose validator can be
// sent back as it is; anything else is a fresh start that also drops the note.
TEST(StagedFile, KeepsAnEarlierRunsBytesOnlyUnderAUsableNote)
{
    const std::string url = "http://h/f/a";
    struct Row
    {
        const char* name;
        std::string part;
        std::string note; // "" : none on the disk
        std::int64_t present;
    };
    const Row rows[] = {
        {"note for this URL", "abc", url + "\n\"e1\"\n", 3},
        {"Last-Modified as validator", "abc", url + "\nTue, 01 Dec 2026 10:00:00 GMT\n", 3},
        {"no note", "abc", "", 0},
        {"note for another URL", "abc", "http://h/f/b\n\"e1\"\n", 0},
        {"empty part", "", url + "\n\"e1\"\n", 0},
        {"empty validator", "abc", url + "\n\n", 0},
        {"a third line", "abc", url + "\n\"e1\"\nX-Other: 1\n", 0},
        {"control character", "abc", url + "\n\"e\x01\"\n", 0},
        {"no line end", "abc", url + "\n\"e1\"", 0},
        {"validator too long", "abc", url + "\n" + std::string(2000, 'e') + "\n", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.write("a.kelrapart", row.part);
        if (!row.note.empty())
            dir.write("a.kelraresume", row.note);
        StagedFile staged(dir / "a.kelrapart", dir / "a", dir / "a.kelraresume",
                          ReadResumeNote(dir / "a.kelraresume", url));
        EXPECT_EQ(staged.present(), row.present);
        StringSink replayed;
        staged.replayPresent(replayed);
        EXPECT_EQ(replayed.bytes(), row.present ? row.part : "");
        staged.write(bytesOf("def"));
        staged.close();
        EXPECT_EQ(dir.read("a.kelrapart"), row.present ? "abcdef" : "def");
        EXPECT_EQ(fs::exists(dir / "a.kelraresume"), row.present > 0);
    }
}

// The note lives and goes with the bytes: kept with them for the next run, dropped when they
// start over, and gone once they are committed or rolled back. Without a note nothing is kept.
TEST(StagedFile, ANoteGoesWithItsBytes)
{
    enum class End { Keep, KeepUnnoted, RestartThenKeep, Commit, RollBack };
    for (const End end :
         {End::Keep, End::KeepUnnoted, End::RestartThenKeep, End::Commit, End::RollBack}) {
        TempDir dir;
        {
            StagedFile staged(dir / "a.kelrapart", dir / "a", dir / "a.kelraresume");
            if (end != End::KeepUnnoted)
                staged.recordValidator("http://h/f/a", "\"e1\"");
            staged.write(bytesOf("abc"));
            if (end == End::RestartThenKeep) {
                staged.restart();
                EXPECT_FALSE(fs::exists(dir / "a.kelraresume"));
                staged.recordValidator("http://h/f/a", "\"e2\"");
                staged.write(bytesOf("xy"));
            }
            staged.close();
            if (end == End::Commit)
                staged.commit(Durability::Cached);
            else if (end == End::RollBack)
                staged.rollBack();
            else
                staged.keepForNextRun();
        }
        const bool kept = end == End::Keep || end == End::RestartThenKeep;
        EXPECT_EQ(fs::exists(dir / "a.kelrapart"), kept);
        EXPECT_EQ(fs::exists(dir / "a.kelraresume"), kept);
        if (end == End::Keep) {
            EXPECT_EQ(ReadResumeNote(dir / "a.kelraresume", "http://h/f/a"), "\"e1\"");
        }
        if (end == End::RestartThenKeep) {
            EXPECT_EQ(dir.read("a.kelrapart"), "xy");
            EXPECT_EQ(ReadResumeNote(dir / "a.kelraresume", "http://h/f/a"), "\"e2\"");
        }
        EXPECT_EQ(fs::exists(dir / "a"), end == End::Commit);
    }
}

// An earlier run's bytes past 2 and 4 GiB are continued at their end: on a 32-bit build the
// sizes and offsets overflow a long and a size_t there (the i386 build runs these rows). The
// files are sparse, so the rows cost no disk.
TEST(StagedFile, ContinuesBytesPastThirtyTwoBits)
{
    const std::string url = "http://h/f/a";
    for (const std::int64_t size : {2147483649LL, 4294967299LL}) {
        SCOPED_TRACE(size);
        TempDir dir;
        dir.write("a.kelrapart", "");
        fs::resize_file(dir / "a.kelrapart", static_cast<std::uintmax_t>(size));
        dir.write("a.kelraresume", url + "\n\"e1\"\n");
        {
            StagedFile staged(dir / "a.kelrapart", dir / "a", dir / "a.kelraresume",
                              ReadResumeNote(dir / "a.kelraresume", url));
            EXPECT_EQ(staged.present(), size);
            staged.write(bytesOf("def"));
            staged.close();
            staged.keepForNextRun();
        }
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir / "a.kelrapart")), size + 3);
        std::ifstream in(dir / "a.kelrapart", std::ios::binary);
        in.seekg(size - 1);
        std::string tail(4, 'x');
        in.read(tail.data(), 4);
        EXPECT_EQ(tail, std::string("\0def", 4));
    }
}

} // namespace
