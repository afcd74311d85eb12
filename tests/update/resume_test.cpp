// Downloads continued after a killed run: kelra2update killed (SIGKILL) while a file arrives,
// then run again against nginx (and, for a server that ignores ranges, the fault server). What
// the next run asks the server for, and that what it installs is the server's file exactly.
#include "UpdateFakes.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/core/release/Manifest.h"
#include "kelra/core/release/Sha256.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/NginxServer.h"
#include "kelra/test/TempDir.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

using namespace kelra;
using namespace kelra::test;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
const std::string kLauncher = "launcher build 7\n";
const std::string kBigPath = "/files/data/big.bin";

const release::PrivateKey kKey = [] {
    release::PrivateKey key{};
    key.fill(11);
    return key;
}();

// A file made for the test, known by its size and digests rather than held in memory.
struct MadeFile
{
    std::int64_t size = 0;
    std::string crc;
    release::Sha256Digest sha256{};
};

// `size` bytes of a sequence with no short period (a byte lost, repeated or flipped shows),
// different for each seed.
MadeFile MakeFile(const fs::path& path, std::int64_t size, std::uint64_t seed)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> words(static_cast<std::size_t>(kMiB / 8));
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    Crc32Accumulator crc;
    release::Sha256Accumulator sha;
    for (std::int64_t left = size; left > 0;) {
        for (auto& word : words) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const auto n = static_cast<std::size_t>(std::min(left, kMiB));
        const auto bytes = std::as_bytes(std::span(words)).first(n);
        crc.update(bytes);
        sha.update(bytes);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
        left -= static_cast<std::int64_t>(n);
    }
    out.close();
    return {size, CrcText(crc.value()), sha.value()};
}

bool SameBytes(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec)
        return false;
    std::ifstream inA(a, std::ios::binary);
    std::ifstream inB(b, std::ios::binary);
    std::vector<char> bufA(static_cast<std::size_t>(kMiB));
    std::vector<char> bufB(bufA.size());
    while (inA && inB) {
        inA.read(bufA.data(), static_cast<std::streamsize>(bufA.size()));
        inB.read(bufB.data(), static_cast<std::streamsize>(bufB.size()));
        if (inA.gcount() != inB.gcount() ||
            !std::equal(bufA.begin(), bufA.begin() + inA.gcount(), bufB.begin()))
            return false;
    }
    return true;
}

std::int64_t SizeOf(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

// A request of a file as nginx logged it.
struct Logged
{
    std::string path;
    int status = 0;
    std::string range; // "-" when none was asked for
    std::string ifRange;
};

std::vector<Logged> FileRequests(const fs::path& accessLog)
{
    static const std::regex line(R"re(^"GET (/files/\S+)" (\d+) \d+ "([^"]*)" "(.*)"$)re");
    std::vector<Logged> out;
    std::ifstream in(accessLog);
    std::string text;
    std::smatch m;
    while (std::getline(in, text))
        if (std::regex_match(text, m, line))
            out.push_back({m[1], std::stoi(m[2]), m[3], m[4]});
    return out;
}

// An installation and the update server it follows: nginx serving the lists and the files,
// signed when asked to.
class ResumeRig
{
public:
    ResumeRig() : nginx(www.path())
    {
        dir.write("kelra2launcher", kLauncher);
        WriteFile(work / "ZulLauncher.image", "#!/bin/sh\nexit 0\n");
    }

    std::string url(const std::string& path) const { return nginx.baseUrl() + path; }

    // Publishes the lists naming these files ("url|save name|crc"), signed when a key is used.
    void publish(const std::vector<std::string>& files, bool signedRelease = false)
    {
        m_signed = signedRelease;
        list("active.ini", "1");
        list("zullauncher.ini", url("/bin/kelra2launcher") + "|" + Crc(kLauncher) + "\r\n");
        list("folders.ini", "data\r\n");
        list("current_version.ini", "Version=2.0.9\r\n");
        list("last_version.ini", "Version=2001\r\n");
        std::string catalogue;
        for (const auto& line : files)
            catalogue += line + "\r\n";
        list("files.ini", catalogue);
        if (m_signed) {
            manifest.sequence = 1;
            www.write(std::string(kListFolder).substr(1) + release::kManifestFileName,
                      release::SignManifest(manifest, kKey));
        }
    }
    void describe(const std::string& fileUrl, std::int64_t size, const release::Sha256Digest& sha)
    {
        const std::string path = release::ManifestPathOfUrl(fileUrl);
        std::erase_if(manifest.entries, [&](const auto& e) { return e.path == path; });
        manifest.entries.push_back({path, size, sha});
    }

    // kelra2.settings with these lines added.
    void settings(const std::string& extra)
    {
        std::string text = "UpdateBaseUrl=" + nginx.baseUrl() +
                           "\nConnectTimeoutSeconds=5\nStallTimeoutSeconds=10\n" + extra;
        if (m_signed)
            text += "ReleasePublicKey=" + release::PublicKeyText(release::PublicKeyOf(kKey)) + "\n";
        dir.write("kelra2.settings", text);
    }

    std::vector<std::string> argv() const
    {
        return {KELRA2UPDATE_PATH, "--updater-image", (work / "ZulLauncher.image").string(),
                dir.path().string()};
    }
    ProcessResult run() const
    {
        return RunProcess(argv(), {"LC_ALL=C.UTF-8"}, std::chrono::seconds(120));
    }

    // Starts the engine, kills it once `part` holds `bytes`, and returns the part's size after
    // the kill; -1 when the engine ended first.
    std::int64_t killWhenPartHolds(const fs::path& part, std::int64_t bytes) const
    {
        ChildProcess engine(argv(), {"LC_ALL=C.UTF-8"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (SizeOf(part) < bytes && std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(dir / "data/big.bin"))
                break; // it ended: the file arrived before the kill
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        engine.kill(SIGKILL);
        const ProcessResult end = engine.wait(std::chrono::seconds(10));
        return end.signal == SIGKILL ? SizeOf(part) : -1;
    }

    // nginx logs a request once it is done with it: a moment after the client saw the end of
    // the answer, or after the kill of a client that was still reading.
    void waitUntilLogged(const std::string& path) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto logged = [&] {
            const auto all = FileRequests(nginx.accessLog());
            return std::any_of(all.begin(), all.end(),
                               [&](const Logged& l) { return l.path == path; });
        };
        while (!logged() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Empties nginx's log in place (nginx keeps it open), once the run before has logged its
    // request of `path`.
    void forgetRequests(const std::string& path) const
    {
        waitUntilLogged(path);
        std::ofstream(nginx.accessLog(), std::ios::trunc).close();
    }
    std::vector<Logged> requestsOf(const std::string& path) const
    {
        waitUntilLogged(path);
        auto all = FileRequests(nginx.accessLog());
        std::erase_if(all, [&](const Logged& l) { return l.path != path; });
        return all;
    }

    TempDir www;
    TempDir dir;
    TempDir work;
    NginxServer nginx;
    release::Manifest manifest;

private:
    void list(const std::string& name, const std::string& body)
    {
        www.write(std::string(kListFolder).substr(1) + name, body);
        describe(url(std::string(kListFolder) + name), static_cast<std::int64_t>(body.size()),
                 release::Sha256Of(body));
    }

    bool m_signed = false;
};

const fs::path kPart = "data/big.bin.kelrapart";
const fs::path kNote = "data/big.bin.kelraresume";

// The range a continued request asked for: its first byte, or -1.
std::int64_t RangeStart(const std::string& range)
{
    static const std::regex form(R"(bytes=(\d+)-)");
    std::smatch m;
    return std::regex_match(range, m, form) ? std::stoll(m[1]) : -1;
}

// The first value the page's file bar gets once the first of `total` items started.
std::string FirstFileBar(const std::string& output, int total)
{
    const auto lines = SplitLines(output);
    const std::string start = update::ProgressInfoScript(
        "<font color=ce5815>Baixando Arquivos 1 de " + std::to_string(total) + "...</font>");
    auto it = std::find(lines.begin(), lines.end(), start);
    it = std::find_if(it, lines.end(),
                      [](const std::string& l) { return l.starts_with("appSetProgressSize(1,"); });
    return it == lines.end() ? "" : *it;
}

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
