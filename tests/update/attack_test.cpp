// Hostile update servers against the real engine: each row is a server (nginx, or the fault
// server for answers nginx never gives) that tries to make kelra2update write what it must not.
// Every row is refused with a line in the engine's log, and the installation, its settings
// among them, is exactly as it was.
#include "ArchiveTools.h"
#include "ResumeRig.h"
#include "kelra/test/HttpServer.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace kelra;
using namespace kelra::test;
using namespace kelra::test::resume;
namespace fs = std::filesystem;

namespace {

const std::string kUpdater = "#!/bin/sh\nexit 0\n";
const std::string kPassword = "s3cret";

// Every file and folder of the installation with its content (a folder's is "/").
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(e.path(), folder).generic_string();
        if (rel == "kelra2update.err")
            continue; // the engine's log, where the refusals go
        out[rel] = e.is_directory() ? "/" : ReadFile(e.path());
    }
    return out;
}

struct Attack
{
    const char* name;
    // Publishes the hostile release; the fault server is there for answers nginx never gives.
    std::function<void(ResumeRig&, HttpServer&)> publish;
    std::string logged; // a line of the engine's log says this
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
     "names \"kelra2.settings\", which the launcher keeps for itself"},
    {"an archive entry names temp.data",
     [](ResumeRig& rig, HttpServer&) {
         rig.publish({ArchiveOf(rig, "temp.data", "evil") + "|data/a.txt|a=1"});
     },
     "names \"temp.data\""},
    // Windows names: a drive letter in a later part makes the joined path leave the
    // installation there; a colon after a name opens one of the file's streams.
    {"an archive entry has a drive letter in a later part",
     [](ResumeRig& rig, HttpServer&) {
         rig.publish({ArchiveOf(rig, "a/C:/b", "evil") + "|data/a.txt|a=1"});
     },
     "names \"a/C:/"},
    {"an archive entry names a stream",
     [](ResumeRig& rig, HttpServer&) {
         rig.publish({ArchiveOf(rig, "data/file:stream", "evil") + "|data/a.txt|a=1"});
     },
     "names \"data/file:stream\""},
    {"files.ini has a drive letter in a later part",
     [](ResumeRig& rig, HttpServer&) { ServeFile(rig, "data/C:/x", "evil"); },
     "Houve uma falha na atualização do arquivo: data/C:/x"},
    {"files.ini names a stream",
     [](ResumeRig& rig, HttpServer&) { ServeFile(rig, "data/file:stream", "evil"); },
     "Houve uma falha na atualização do arquivo: data/file:stream"},
};

TEST(HostileServer, NothingTheEngineMustNotWriteIsWritten)
{
    for (const auto& attack : kAttacks) {
        SCOPED_TRACE(attack.name);
        ResumeRig rig;
        HttpServer faults;
        rig.dir.write("ZulLauncher", kUpdater);
        rig.dir.write("launcher/accepted-release", "7\n");
        fs::create_directories(rig.dir / "data");
        attack.publish(rig, faults);
        rig.settings("ArchivePassword=" + kPassword + "\n");
        const auto before = Snapshot(rig.dir.path());

        const ProcessResult run = rig.run();
        EXPECT_NE(run.exitCode, 0) << run.output;
        const fs::path logFile = rig.dir / "kelra2update.err";
        const std::string log = fs::exists(logFile) ? ReadFile(logFile) : std::string();
        EXPECT_NE(log.find(attack.logged), std::string::npos) << log;
        EXPECT_EQ(Snapshot(rig.dir.path()), before);
    }
}

} // namespace
