// Hostile update servers against the real engine: each row is a server (nginx, or the fault
// server for answers nginx never gives) that tries to make kelra2update write what it must not.
// Every row is refused with a line in the engine's log, and the installation, its settings
// among them, is exactly as it was.
#include "ArchiveTools.h"
#include "ResumeRig.h"
#include "kelra/test/HttpServer.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace kelra;
using namespace kelra::test;
using namespace kelra::test::resume;
namespace fs = std::filesystem;

namespace {

const std::string kUpdater = "#!/bin/sh\nexit 0\n";
const std::string kPassword = "s3cret";

// Before gtest starts a thread: mounts of this process's own, so that a row can put a small
// disk under the installation's data folder. Root only.
std::string g_noMountsReason = "needs root (a small disk of its own for the row)";
const bool g_privateMounts = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;

// Every file and folder of the installation with its content (a folder's is "/", a large
// file's its size). The engine's staging files are left out when `staging` is false.
std::map<std::string, std::string> Snapshot(const fs::path& folder, bool staging = true)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(e.path(), folder).generic_string();
        if (rel == "kelra2update.err")
            continue; // the engine's log, where the refusals go
        if (!staging && (rel.ends_with(".kelrapart") || rel.ends_with(".kelraresume")))
            continue;
        if (e.is_directory())
            out[rel] = "/";
        else if (e.file_size() > kMiB)
            out[rel] = std::to_string(e.file_size()) + " bytes";
        else
            out[rel] = ReadFile(e.path());
    }
    return out;
}

// A first run against a server that cuts the file off part way: its bytes stay staged with
// their note, for the attack's run to continue. `hostile` answers that run's continuing
// request.
void ServePartThenAnswer(ResumeRig& rig, HttpServer& faults,
                         std::function<HttpResponse(std::int64_t from)> hostile)
{
    const std::string body = GeneratedBody(2 * kMiB);
    faults.route(kBigPath, [body, hostile](const RecordedRequest& request) {
        const std::int64_t from = RangeStart(request.header("Range").value_or(""));
        if (from < 0)
            return HttpResponse::text(body).header("ETag", "\"v1\"").resetAfter(kMiB + 4096);
        return hostile(from).header("ETag", "\"v1\"");
    });
    rig.publish({faults.url(kBigPath) + "|data/big.bin|b=" + Crc(body)});
    rig.settings("");
    rig.run();
    if (!fs::exists(rig.dir / kPart) || !fs::exists(rig.dir / kNote))
        throw std::runtime_error("the first run left no part to continue");
}

constexpr const char* kLargest = "9223372036854775807";

struct Attack
{
    const char* name;
    // Publishes the hostile release; the fault server is there for answers nginx never gives.
    std::function<void(ResumeRig&, HttpServer&)> publish;
    std::string logged;     // a line of the engine's log says this
    bool staging = true;    // false: the engine's staged part may change (it was continued)
    bool smallDisk = false; // the data folder is a disk of 320 MiB of its own
};

std::string ArchiveOf(ResumeRig& rig, const std::string& entry, const std::string& content)
{
    TempDir tree;
    tree.write(entry, content);
    fs::create_directories(rig.www / "files");
    MakeZip(ZipKind::InfoZipTraditional, tree.path(), rig.www / "files/evil.zul", kPassword);
    return rig.url("/files/evil.zul");
}

// A catalogue of one file that the server serves with the CRC the catalogue gives.
void ServeFile(ResumeRig& rig, const std::string& saveName, const std::string& body)
{
    rig.www.write("files/evil.bin", body);
    rig.publish({rig.url("/files/evil.bin") + "|" + saveName + "|e=" + Crc(body)});
}

const std::string kForgedSettings = "UpdateBaseUrl=http://127.0.0.1:1\n";

const Attack kAttacks[] = {
    // The engine's own files named by the lists (a key that leaked, or the path in unsigned
    // mode, would otherwise rewrite the settings and with them ReleasePublicKey).
    {"files.ini names the settings",
     [](ResumeRig& rig, HttpServer&) { ServeFile(rig, "kelra2.settings", kForgedSettings); },
     "files.ini names \"kelra2.settings\", which the launcher keeps for itself"},
    {"files.ini names the settings as Windows spells them",
     [](ResumeRig& rig, HttpServer&) { ServeFile(rig, "KELRA2.Settings.", kForgedSettings); },
     "files.ini names \"KELRA2.Settings.\""},
    {"files.ini names the launcher's state folder",
     [](ResumeRig& rig, HttpServer&) { ServeFile(rig, "launcher\\accepted-release", "0\n"); },
     "files.ini names \"launcher\\accepted-release\""},
    {"files.ini names the updater",
     [](ResumeRig& rig, HttpServer&) { ServeFile(rig, "ZulLauncher", "#!/bin/sh\nevil\n"); },
     "files.ini names \"ZulLauncher\""},
    {"files.ini names an engine part file",
     [](ResumeRig& rig, HttpServer&) { ServeFile(rig, "data/x.kelrapart", "part"); },
     "files.ini names \"data/x.kelrapart\""},
    {"folders.ini names the launcher's state folder",
     [](ResumeRig& rig, HttpServer&) {
         ServeFile(rig, "data/a.txt", "a");
         rig.list("folders.ini", "data\r\n\\launcher\\planted\r\n");
     },
     "folders.ini names \"\\launcher\\planted\""},
    {"an archive entry names the settings",
     [](ResumeRig& rig, HttpServer&) {
         rig.publish({ArchiveOf(rig, "kelra2.settings", kForgedSettings) + "|data/a.txt|a=1"});
     },
     "An entry of the archive is named \"kelra2.settings\", which the launcher keeps for itself"},
    {"an archive entry names temp.data",
     [](ResumeRig& rig, HttpServer&) {
         rig.publish({ArchiveOf(rig, "temp.data", "evil") + "|data/a.txt|a=1"});
     },
     "is named \"temp.data\""},
    // Windows names: a drive letter in a later part makes the joined path leave the
    // installation there; a colon after a name opens one of the file's streams.
    {"an archive entry has a drive letter in a later part",
     [](ResumeRig& rig, HttpServer&) {
         rig.publish({ArchiveOf(rig, "a/C:/b", "evil") + "|data/a.txt|a=1"});
     },
     "is named \"a/C:/"},
    {"an archive entry names a stream",
     [](ResumeRig& rig, HttpServer&) {
         rig.publish({ArchiveOf(rig, "data/file:stream", "evil") + "|data/a.txt|a=1"});
     },
     "is named \"data/file:stream\""},
    {"files.ini has a drive letter in a later part",
     [](ResumeRig& rig, HttpServer&) { ServeFile(rig, "data/C:/x", "evil"); },
     "Houve uma falha na atualização do arquivo: data/C:/x"},
    {"files.ini names a stream",
     [](ResumeRig& rig, HttpServer&) { ServeFile(rig, "data/file:stream", "evil"); },
     "Houve uma falha na atualização do arquivo: data/file:stream"},
    // Server numbers at the edge of 64 bits (their sums overflowed).
    {"a continuing answer's range ends at the largest number",
     [](ResumeRig& rig, HttpServer& faults) {
         ServePartThenAnswer(rig, faults, [](std::int64_t from) {
             return HttpResponse::text("x", 206).header("Content-Range",
                                                        "bytes " + std::to_string(from) + "-" +
                                                            kLargest + "/" + kLargest);
         });
     },
     "Houve uma falha na atualização do arquivo: data/big.bin", false},
    {"a continuing answer announces a body as long as the largest number",
     [](ResumeRig& rig, HttpServer& faults) {
         ServePartThenAnswer(rig, faults, [](std::int64_t from) {
             HttpResponse r = HttpResponse::text("x", 206);
             r.omitContentLength = true;
             return r.header("Content-Length", kLargest)
                 .header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                              std::to_string(2 * kMiB - 1) + "/" +
                                              std::to_string(2 * kMiB));
         });
     },
     "Houve uma falha na atualização do arquivo: data/big.bin", false},
    // A second release signed with the sequence this machine already accepted (a leaked key,
    // or a release replayed with its number): only the manifest accepted is taken again.
    {"another signed release with the accepted sequence",
     [](ResumeRig& rig, HttpServer&) {
         const auto publish = [&](const std::string& body) {
             rig.www.write("files/data/a.txt", body);
             rig.describe(rig.url("/files/data/a.txt"), static_cast<std::int64_t>(body.size()),
                          release::Sha256Of(body));
             rig.publish({rig.url("/files/data/a.txt") + "|data/a.txt|a=" + Crc(body)}, true);
         };
         publish("first release\n");
         rig.settings("");
         const ProcessResult first = rig.run();
         if (first.exitCode != 0)
             throw std::runtime_error("the first release was not installed: " +
                                        ReadFile(rig.dir / "kelra2update.err"));
         publish("second release, same sequence\n");
     },
     "release.manifest has the sequence this machine accepted (1) but is not the manifest it "
     "accepted"},
    // active.ini is not signed: with a release key, a server switched off (or a body made to
    // look so on the path) says so in the log.
    {"a signed release's active.ini that does not read 1",
     [](ResumeRig& rig, HttpServer&) {
         rig.www.write("files/data/a.txt", "file\n");
         rig.describe(rig.url("/files/data/a.txt"), 5, release::Sha256Of("file\n"));
         rig.publish({rig.url("/files/data/a.txt") + "|data/a.txt|a=" + Crc("file\n")}, true);
         rig.list("active.ini", "0");
     },
     "Signed release: active.ini does not read 1: nothing is updated this run"},
    // A signed release past its expiry, served on (a frozen mirror, or one held back on purpose).
    {"a signed release past its expiry",
     [](ResumeRig& rig, HttpServer&) {
         rig.www.write("files/data/a.txt", "file\n");
         rig.describe(rig.url("/files/data/a.txt"), 5, release::Sha256Of("file\n"));
         rig.manifest.expires = 1000000000; // 2001
         rig.publish({rig.url("/files/data/a.txt") + "|data/a.txt|a=" + Crc("file\n")}, true);
     },
     "Signed release: release.manifest expired (at 1000000000 seconds since 1970 UTC)"},
    // A body with no end for a file the catalogue knows only by its CRC.
    {"an answer without an end",
     [](ResumeRig& rig, HttpServer& faults) {
         faults.route(kBigPath,
                      HttpResponse::generated(std::int64_t{1} << 40).withoutContentLength());
         rig.publish({faults.url(kBigPath) + "|data/big.bin|b=1"});
     },
     "The answer for data/big.bin was stopped where the disk would have kept less than 256 MiB "
     "free",
     true, true},
};

// A disk of its own at `folder` for as long as it lives.
class SmallDisk
{
public:
    explicit SmallDisk(const fs::path& folder) : m_folder(folder)
    {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=320m") != 0)
            throw std::runtime_error("cannot mount a small disk at " + folder.string());
    }
    ~SmallDisk() { ::umount2(m_folder.c_str(), MNT_DETACH); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

private:
    fs::path m_folder;
};

TEST(HostileServer, NothingTheEngineMustNotWriteIsWritten)
{
    for (const auto& attack : kAttacks) {
        SCOPED_TRACE(attack.name);
        ResumeRig rig;
        HttpServer faults;
        rig.dir.write("ZulLauncher", kUpdater);
        rig.dir.write("launcher/accepted-release", "sequence 0\n");
        fs::create_directories(rig.dir / "data");
        std::optional<SmallDisk> disk;
        if (attack.smallDisk) {
            if (!g_privateMounts) {
                std::cout << "skipped: " << g_noMountsReason << "\n";
                continue;
            }
            disk.emplace(rig.dir / "data");
        }
        attack.publish(rig, faults);
        rig.settings("ArchivePassword=" + kPassword + "\n");
        fs::remove(rig.dir / "kelra2update.err"); // a run the row made to set itself up
        const auto before = Snapshot(rig.dir.path(), attack.staging);

        // The least free space of the small disk while the engine runs: it must never fill.
        std::atomic<bool> ran{false};
        std::atomic<std::uintmax_t> leastFree{UINTMAX_MAX};
        std::thread watch([&] {
            while (attack.smallDisk && !ran) {
                std::error_code ec;
                const auto space = fs::space(rig.dir / "data", ec);
                if (!ec && space.available < leastFree)
                    leastFree = space.available;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const ProcessResult run = rig.run();
        ran = true;
        watch.join();
        if (attack.smallDisk) {
            EXPECT_GE(leastFree, std::uintmax_t{240} << 20) << "the disk filled";
        }
        EXPECT_NE(run.exitCode, 0) << run.output;
        const fs::path logFile = rig.dir / "kelra2update.err";
        const std::string log = fs::exists(logFile) ? ReadFile(logFile) : std::string();
        EXPECT_NE(log.find(attack.logged), std::string::npos) << log;
        EXPECT_EQ(Snapshot(rig.dir.path(), attack.staging), before);
    }
}

// A check (--check) trusts the lists only as a run would: with a release key they are checked
// against the signed manifest first, and a check stores nothing, not even the accepted release.
TEST(HostileServer, ACheckVerifiesTheSignedReleaseAndStoresNothing)
{
    ResumeRig rig;
    rig.www.write("files/data/a.txt", "file\n");
    rig.describe(rig.url("/files/data/a.txt"), 5, release::Sha256Of("file\n"));
    rig.publish({rig.url("/files/data/a.txt") + "|data/a.txt|a=" + Crc("file\n")}, true);
    rig.settings("");
    // Standard output: the report; standard error: the log lines (a check writes no log file).
    const fs::path errors = rig.work / "check-errors.txt";
    const auto check = [&] {
        auto argv = rig.argv();
        argv.insert(argv.begin() + 1, "--check");
        ChildProcess engine(argv, {"LC_ALL=C.UTF-8"}, errors.string());
        return engine.wait(std::chrono::seconds(120));
    };
    const auto before = Snapshot(rig.dir.path());
    ProcessResult run = check();
    EXPECT_EQ(run.exitCode, 2) << run.output; // something to download
    EXPECT_NE(run.output.find("data/a.txt"), std::string::npos) << run.output;
    EXPECT_EQ(Snapshot(rig.dir.path()), before);

    // files.ini changed after signing: the check refuses it as a run would.
    rig.www.write("update/vardo_2.0.0.1/inc/files.ini",
                  rig.url("/files/data/a.txt") + "|data/b.txt|a=" + Crc("file\n") + "\r\n");
    run = check();
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(ReadFile(errors).find("Signed release: SHA-256 differs from the release "
                                    "manifest's: update/vardo_2.0.0.1/inc/files.ini"),
              std::string::npos)
        << ReadFile(errors);
    EXPECT_EQ(run.output.find("data/b.txt"), std::string::npos) << run.output;
    EXPECT_EQ(Snapshot(rig.dir.path()), before);
}

} // namespace
