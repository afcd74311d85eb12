// The staged file a download goes to, and the order of the stages in front of it.

#include "kelra/core/update/FileSinks.h"
#include "kelra/test/TempDir.h"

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

} // namespace
