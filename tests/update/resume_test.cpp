// Downloads continued after a killed run: kelra2update killed (SIGKILL) while a file arrives,
// then run again against nginx (and, for a server that ignores ranges, the fault server). What
// the next run asks the server for, and that what it installs is the server's file exactly.
#include "ResumeRig.h"
#include "kelra/test/HttpServer.h"

#include <gtest/gtest.h>

using namespace kelra;
using namespace kelra::test;
using namespace kelra::test::resume;
namespace fs = std::filesystem;

namespace {

void ExpectNothingStaged(const ResumeRig& rig)
{
    EXPECT_FALSE(fs::exists(rig.dir / kPart));
    EXPECT_FALSE(fs::exists(rig.dir / kNote));
}

} // namespace

// The file is fetched once over the two runs: the second asks only for what the first did not
// write, and the whole file's CRC (signed: its size and SHA-256) is what it installs by.
TEST(ResumeDownload, RunAfterAKillFetchesOnlyTheRest)
{
    struct Row
    {
        const char* name;
        unsigned parallel;
        bool signedRelease;
        std::int64_t size;
    };
    const Row rows[] = {
        {"one transfer at a time", 1, false, 256 * kMiB},
        {"four at once", 4, false, 256 * kMiB},
        {"signed release", 4, true, 64 * kMiB},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ResumeRig rig;
        const fs::path source = rig.www / "files/data/big.bin";
        const MadeFile big = MakeFile(source, row.size, 1);
        rig.www.write("files/small.bin", "small file");
        rig.describe(rig.url(kBigPath), big.size, big.sha256);
        rig.describe(rig.url("/files/small.bin"), 10, release::Sha256Of("small file"));
        rig.publish({rig.url(kBigPath) + "|data/big.bin|big.bin=" + big.crc,
                     rig.url("/files/small.bin") + "|small.bin|s=" + Crc("small file")},
                    row.signedRelease);
        const std::string parallel = "ParallelDownloads=" + std::to_string(row.parallel) + "\n";
        // Slowed (the engine's own cap) so the kill lands half way.
        rig.settings(parallel + "MaxDownloadKBps=" + std::to_string(row.size / 4 / 1024) + "\n");
        const std::int64_t killedAt = rig.killWhenPartHolds(rig.dir / kPart, row.size / 2);
        ASSERT_GE(killedAt, row.size / 2);
        ASSERT_LT(killedAt, row.size);
        EXPECT_TRUE(fs::exists(rig.dir / kNote));

        rig.settings(parallel);
        rig.forgetRequests(kBigPath);
        const ProcessResult second = rig.run();
        EXPECT_EQ(second.exitCode, 0) << second.output;
        const auto requests = rig.requestsOf(kBigPath);
        ASSERT_EQ(requests.size(), 1u) << ReadFile(rig.nginx.accessLog());
        EXPECT_EQ(requests[0].status, 206);
        EXPECT_GE(RangeStart(requests[0].range), killedAt) << requests[0].range;
        EXPECT_NE(requests[0].ifRange, "-");
        EXPECT_TRUE(SameBytes(rig.dir / "data/big.bin", source));
        EXPECT_EQ(rig.dir.read("small.bin"), "small file");
        ExpectNothingStaged(rig);
        // The file's bar starts at the bytes that were there (a fresh file's starts at 0).
        const std::int64_t present = RangeStart(requests[0].range);
        EXPECT_EQ(FirstFileBar(second.output, 2),
                  update::ProgressSizeScript(1, update::PageBarValue(static_cast<double>(
                                                    update::WholePercent(present, row.size)))));
    }
}

// Whatever keeps the server's answer from continuing the part, the file starts over within
// the same request and arrives whole and correct.
TEST(ResumeDownload, AnAnswerThatCannotContinueThePartStartsTheFileOver)
{
    constexpr std::int64_t kSize = 16 * kMiB;
    // The file changed on the server between the runs: a new size and time, so a new ETag.
    {
        ResumeRig rig;
        const fs::path source = rig.www / "files/data/big.bin";
        const MadeFile first = MakeFile(source, kSize, 1);
        rig.publish({rig.url(kBigPath) + "|data/big.bin|b=" + first.crc});
        rig.settings("MaxDownloadKBps=4096\n");
        ASSERT_GT(rig.killWhenPartHolds(rig.dir / kPart, kSize / 4), 0);
        rig.forgetRequests(kBigPath);

        const MadeFile second = MakeFile(source, kSize + 4096, 2);
        fs::last_write_time(source, fs::last_write_time(source) + std::chrono::hours(1));
        rig.publish({rig.url(kBigPath) + "|data/big.bin|b=" + second.crc});
        rig.settings("");
        const ProcessResult run = rig.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const auto requests = rig.requestsOf(kBigPath);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].status, 200); // If-Range saw another file
        EXPECT_GT(RangeStart(requests[0].range), 0) << requests[0].range;
        EXPECT_TRUE(SameBytes(rig.dir / "data/big.bin", source));
        ExpectNothingStaged(rig);
    }
    // A server that ignores ranges: the whole file, with 200, to the continuing request.
    {
        ResumeRig rig;
        HttpServer server;
        const fs::path source = rig.work / "big.bin";
        const MadeFile big = MakeFile(source, kSize, 3);
        server.route(kBigPath, HttpResponse::fromFile(source).header("ETag", "\"v1\""));
        rig.publish({server.url(kBigPath) + "|data/big.bin|b=" + big.crc});
        rig.settings("MaxDownloadKBps=4096\n");
        ASSERT_GT(rig.killWhenPartHolds(rig.dir / kPart, kSize / 4), 0);
        server.clearRequests();
        rig.settings("");
        const ProcessResult run = rig.run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        const auto requests = server.requestsFor(kBigPath);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_GT(RangeStart(requests[0].header("Range").value_or("")), 0);
        EXPECT_EQ(requests[0].header("If-Range"), "\"v1\"");
        EXPECT_TRUE(SameBytes(rig.dir / "data/big.bin", source));
        ExpectNothingStaged(rig);
    }
}

// Bytes on the disk are never trusted: a part damaged between the runs is continued, fails
// the whole file's check as any wrong download does, and is gone, so the run after it fetches
// the file from its first byte.
TEST(ResumeDownload, ADamagedPartFailsItsCheckAndTheNextRunStartsOver)
{
    constexpr std::int64_t kSize = 16 * kMiB;
    struct Row
    {
        const char* name;
        bool signedRelease;
        int exitCode;
        std::string line;
    };
    const Row rows[] = {
        {"catalogue CRC", false, 2, "Houve uma falha na atualização do arquivo: data/big.bin"},
        {"signed release", true, 1, "SHA-256 differs from the release manifest's: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ResumeRig rig;
        const fs::path source = rig.www / "files/data/big.bin";
        const MadeFile big = MakeFile(source, kSize, 4);
        rig.describe(rig.url(kBigPath), big.size, big.sha256);
        rig.publish({rig.url(kBigPath) + "|data/big.bin|b=" + big.crc}, row.signedRelease);
        rig.settings("MaxDownloadKBps=4096\n");
        const std::int64_t killedAt = rig.killWhenPartHolds(rig.dir / kPart, kSize / 4);
        ASSERT_GT(killedAt, 0);
        {
            std::fstream part(rig.dir / kPart, std::ios::binary | std::ios::in | std::ios::out);
            part.seekg(killedAt / 2);
            const char byte = static_cast<char>(part.get());
            part.seekp(killedAt / 2);
            part.put(static_cast<char>(byte ^ 0x40));
        }
        rig.settings("");
        rig.forgetRequests(kBigPath);
        const ProcessResult damaged = rig.run();
        EXPECT_EQ(damaged.exitCode, row.exitCode) << damaged.output;
        EXPECT_NE(rig.dir.read("kelra2update.err").find(row.line), std::string::npos)
            << rig.dir.read("kelra2update.err");
        EXPECT_FALSE(fs::exists(rig.dir / "data/big.bin"));
        ExpectNothingStaged(rig);
        auto requests = rig.requestsOf(kBigPath);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].status, 206);

        rig.forgetRequests(kBigPath);
        const ProcessResult next = rig.run();
        EXPECT_EQ(next.exitCode, 0) << next.output;
        requests = rig.requestsOf(kBigPath);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].status, 200);
        EXPECT_EQ(requests[0].range, "-");
        EXPECT_TRUE(SameBytes(rig.dir / "data/big.bin", source));
        ExpectNothingStaged(rig);
    }
}

// A transfer cut off by the network fails its item as it always did, but its bytes stay with
// their note, and the next run asks only for the rest.
TEST(ResumeDownload, ACutConnectionLeavesThePartForTheNextRun)
{
    ResumeRig rig;
    HttpServer server;
    const std::int64_t size = 4 * kMiB;
    const std::string body = GeneratedBody(size);
    server.route(kBigPath, [&](const RecordedRequest& request) {
        const std::int64_t from = RangeStart(request.header("Range").value_or(""));
        if (from < 0)
            return HttpResponse::text(body).header("ETag", "\"v1\"").resetAfter(kMiB + 12345);
        return HttpResponse::text(body.substr(static_cast<std::size_t>(from)), 206)
            .header("ETag", "\"v1\"")
            .header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                         std::to_string(size - 1) + "/" + std::to_string(size));
    });
    rig.publish({server.url(kBigPath) + "|data/big.bin|b=" + Crc(body)});
    rig.settings("");
    const ProcessResult cut = rig.run();
    EXPECT_EQ(cut.exitCode, 2) << cut.output;
    EXPECT_NE(rig.dir.read("kelra2update.err")
                  .find("Houve uma falha na atualização do arquivo: data/big.bin"),
              std::string::npos);
    const std::int64_t kept = SizeOf(rig.dir / kPart);
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, kMiB + 12345);
    EXPECT_EQ(rig.dir.read(kPart.string()), body.substr(0, static_cast<std::size_t>(kept)));

    server.clearRequests();
    const ProcessResult next = rig.run();
    EXPECT_EQ(next.exitCode, 0) << next.output;
    const auto requests = server.requestsFor(kBigPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(requests[0].header("If-Range"), "\"v1\"");
    EXPECT_EQ(rig.dir.read("data/big.bin"), body);
    ExpectNothingStaged(rig);
}
