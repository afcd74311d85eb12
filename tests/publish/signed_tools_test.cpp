// The other two programs that act on a signed release: the updater (ZulLauncher --update),
// which puts temp.data over the launcher, and the engine's check (kelra2update --check), which
// says whether the installation is current. With the release key set, each trusts only what
// the manifest signed; each attack leaves the launcher, the installation and the accepted
// sequence as they were.
#include "SignedSite.h"

#include "kelra/common/ProgramNames.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace kelra::test::signed_site;

const std::string kZulList = kRelease + "inc/zullauncher.ini";
// Where the launcher leaves a new launcher for the updater.
constexpr const char* kTempData = "temp.data";

// Launcher builds as small programs that say which one ran.
std::string LauncherBuild(const std::string& name)
{
    return "#!/bin/sh\necho " + name + " >> \"$(dirname \"$0\")/started.txt\"\nexit 0\n#....";
}

void WriteProgram(const fs::path& file, const std::string& bytes)
{
    WriteFile(file, bytes);
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
}

std::string ReadIfThere(const fs::path& file)
{
    return fs::exists(file) ? ReadFile(file) : "(none)";
}

TEST(SignedUpdater, OnlyTheSignedLauncherIsPutInPlace)
{
    const std::string buildA = LauncherBuild("A");
    const std::string buildB = LauncherBuild("B");
    const std::string forgedB = kelra::test::ForgeSameCrc(buildB, LauncherBuild("E"));
    ASSERT_EQ(CrcOf(forgedB), CrcOf(buildB));
    struct Row
    {
        const char* name;
        std::function<void(SignedSite&)> attack; // after build B was published
        std::string tempData;
        std::string line; // empty: build B is installed and started
    };
    const std::vector<Row> rows = {
        {"the published launcher", {}, buildB, ""},
        {"a download of the same CRC-32", {}, forgedB, lines::WrongDigest(kTempData)},
        {"a download of another size", {}, buildB + "\n",
         lines::TooLong(kTempData, static_cast<std::int64_t>(buildB.size()))},
        {"zullauncher.ini naming another launcher's CRC-32",
         [](SignedSite& s) {
             std::string text = ReadFile(s.served(kZulList));
             const std::string crc = CrcOf(LauncherBuild("B"));
             text.replace(text.find(crc), crc.size(), CrcOf(LauncherBuild("F")));
             WriteFile(s.served(kZulList), text);
         },
         LauncherBuild("F"), lines::WrongDigest(kZulList)},
        {"a manifest signed by another key",
         [](SignedSite& s) {
             kelra::publish::WriteNewSigningKey(s.path("keys/other.key"));
             s.publish(s.path("keys/other.key"), 7);
         },
         buildB, lines::ManifestBadSignature()},
        {"an older release than this machine accepted",
         [](SignedSite& s) {
             fs::create_directories(s.install() / "launcher");
             WriteFile(s.install() / "launcher/accepted-release", "sequence 5\n");
         },
         buildB, lines::Replayed(1, 5)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SignedSite site;
        WriteFile(site.path("launcher/kelra2launcher"), buildB);
        ASSERT_EQ(site.publish(site.key()).sequence, 1u);
        const fs::path install = site.install();
        WriteProgram(install / kelra::kLauncherFileName, buildA);
        const fs::path updater = install / kelra::kUpdaterFileName;
        fs::copy_file(KELRA_UPDATER_EXE, updater);
        WriteFile(install / kTempData, row.tempData);
        if (row.attack)
            row.attack(site);
        const std::string sequenceBefore = ReadIfThere(install / "launcher/accepted-release");

        const auto r = kelra::test::RunProcess(
            {updater.string(), "--update"},
            {"QT_QPA_PLATFORM=offscreen", "DISPLAY", "WAYLAND_DISPLAY"}, std::chrono::seconds(60));
        ASSERT_TRUE(r.exited);
        const fs::path log = install / "ZulLauncher.err";
        if (row.line.empty()) {
            const fs::path started = install / "started.txt";
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(ReadIfThere(install / kelra::kLauncherFileName), buildB);
            EXPECT_EQ(ReadIfThere(log), "(none)");
        } else {
            // Written before the updater shows its outcome, so there once it has ended.
            const std::string text = ReadIfThere(log);
            EXPECT_NE(text.find(row.line), std::string::npos)
                << "expected: " << row.line << "\nlog:\n"
                << text;
            EXPECT_EQ(ReadFile(install / kelra::kLauncherFileName), buildA)
                << "the old launcher stays";
            EXPECT_FALSE(fs::exists(install / "started.txt")) << ReadIfThere(install / "started.txt");
        }
        // The updater reads the accepted sequence and never moves it.
        EXPECT_EQ(ReadIfThere(install / "launcher/accepted-release"), sequenceBefore);
    }
}

kelra::test::ProcessResult Check(SignedSite& site)
{
    // The check's findings go to standard error; the test reads both streams.
    return kelra::test::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", KELRA2UPDATE,
                                    "--check", site.install().string()},
                                   {}, std::chrono::seconds(240));
}

TEST(SignedCheck, ChecksTheManifestAndTheInstalledFilesAsARunDoes)
{
    struct Row
    {
        const char* name;
        std::function<void(SignedSite&)> attack; // on an installation of the published release
        int exitCode;
        std::string expected; // in the check's output
    };
    const std::vector<Row> rows = {
        {"the published release, installed", {}, 0, "check: up to date"},
        {"a manifest signed by another key",
         [](SignedSite& s) {
             kelra::publish::WriteNewSigningKey(s.path("keys/other.key"));
             s.publish(s.path("keys/other.key"), 7);
         },
         1, lines::ManifestBadSignature()},
        {"an installed file of the same CRC-32",
         [](SignedSite& s) {
             WriteFile(s.install() / "readme.txt",
                       kelra::test::ForgeSameCrc("Vardo2 demo build\n", "Vardo2 EVIL build\n"));
         },
         2, "readme.txt"},
        {"a newer release", [](SignedSite& s) {
             WriteFile(s.path("game/readme.txt"), kSecondReadme);
             s.publish(s.key());
         },
         2, "readme.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SignedSite site;
        site.publish(site.key());
        ASSERT_EQ(site.update().exitCode, 0) << site.log();
        if (row.attack)
            row.attack(site);
        const auto before = tree(site.install());
        const std::string accepted = ReadFile(site.install() / "launcher/accepted-release");
        const auto r = Check(site);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
        EXPECT_NE(r.output.find(row.expected), std::string::npos) << r.output;
        EXPECT_EQ(differences(before, tree(site.install())), "");
        // A check changes nothing, the accepted sequence included.
        EXPECT_EQ(ReadFile(site.install() / "launcher/accepted-release"), accepted);
    }
}

} // namespace
