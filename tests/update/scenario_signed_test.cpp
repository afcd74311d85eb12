// A signed release through the engine against a real server on loopback: what a signed run
// asks the server for and shows the page, and the new launcher checked on the disk before the
// hand-over (the attacks themselves are in tests/publish/signed_release_test.cpp).
#include "ScenarioRig.h"
#include "SignedCatalogue.h"
#include "kelra/core/release/Manifest.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/SignedRelease.h"
#include "kelra/core/update/StatusTexts.h"

#include <gtest/gtest.h>

using namespace kelra;
using namespace kelra::test;
using kelra::update::UpdateEnd;
namespace fs = std::filesystem;

namespace {

const release::PrivateKey kKey = [] {
    release::PrivateKey key{};
    key.fill(7);
    return key;
}();

// The server's bodies, kept so the manifest can describe them.
struct SignedServer
{
    ScenarioRig& rig;
    release::Manifest manifest;

    void list(const std::string& name, const std::string& body)
    {
        rig.list(name, body);
        describe(rig.server.url(ScenarioRig::listPath(name)), body);
        if (name == "files.ini")
            DescribeInstalled(manifest, body);
    }
    void file(const std::string& path, const std::string& body)
    {
        rig.server.route(path, HttpResponse::text(body));
        describe(rig.server.url(path), body);
    }
    void describe(const std::string& url, const std::string& body)
    {
        const std::string path = release::ManifestPathOfUrl(url);
        std::erase_if(manifest.entries, [&](const auto& e) { return e.path == path; });
        manifest.entries.push_back(
            {path, static_cast<std::int64_t>(body.size()), release::Sha256Of(body)});
    }
    void publish(std::uint64_t sequence)
    {
        manifest.sequence = sequence;
        rig.list(release::kManifestFileName, release::SignManifest(manifest, kKey));
        rig.settings.releasePublicKey = release::PublicKeyText(release::PublicKeyOf(kKey));
    }
};

// A release of two small files (each arrives in one piece, so the page calls of a run do not
// depend on how the network splits them), with the lists the rig serves.
void TwoFiles(SignedServer& s)
{
    // The installed launcher is the release's: the self-check compares it with its entry.
    s.describe(s.rig.server.url("/dl/kelra2launcher"), ScenarioRig::kLauncherContent);
    s.list("zullauncher.ini", s.rig.server.url("/dl/kelra2launcher") + "|" +
                                  Crc(ScenarioRig::kLauncherContent) + "\r\n");
    s.list("folders.ini", "data\r\n");
    s.file("/f/a.bin", "first file");
    s.file("/f/b.bin", "second file");
    s.list("files.ini", s.rig.server.url("/f/a.bin") + "|data/a.bin|a=" + Crc("first file") +
                            "\r\n" + s.rig.server.url("/f/b.bin") +
                            "|data/b.bin|b=" + Crc("second file") + "\r\n");
    s.list("current_version.ini", "Version=2.0.7\r\n");
}

} // namespace

// Signing changes what is fetched (the manifest first, each list once, up front) but not one
// page call of the run.
TEST(ScenarioSigned, SignedRunShowsThePageWhatAnUnsignedRunShows)
{
    std::vector<std::string> calls[2];
    for (const bool signedRun : {false, true}) {
        SCOPED_TRACE(signedRun ? "signed" : "unsigned");
        ScenarioRig rig;
        SignedServer s{rig, {}};
        TwoFiles(s);
        if (signedRun)
            s.publish(1);
        EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
        EXPECT_TRUE(rig.logLines.empty()) << rig.logLines.front();
        EXPECT_EQ(rig.dir.read("data/b.bin"), "second file");
        calls[signedRun] = rig.page.scripts();
        std::vector<std::string> lists;
        for (const auto& r : rig.server.requests())
            if (r.path.starts_with(kListFolder))
                lists.push_back(r.path.substr(std::string(kListFolder).size()));
        const std::vector<std::string> expected =
            signedRun
                ? std::vector<std::string>{"active.ini",  "release.manifest", "zullauncher.ini",
                                           "folders.ini", "files.ini",        "current_version.ini"}
                : std::vector<std::string>{"active.ini", "zullauncher.ini", "folders.ini",
                                           "files.ini", "current_version.ini"};
        EXPECT_EQ(lists, expected);
    }
    EXPECT_EQ(calls[1], calls[0]);
}

// The downloaded launcher is what the updater installs, so it is checked where the updater
// will read it: a launcher download that failed leaves an older temp.data behind, which an
// unsigned run hands over (the updater then refuses it by its CRC) and a signed run does not.
TEST(ScenarioSigned, NewLauncherIsCheckedOnTheDiskBeforeTheHandOver)
{
    for (const bool signedRun : {false, true}) {
        SCOPED_TRACE(signedRun ? "signed" : "unsigned");
        ScenarioRig rig;
        SignedServer s{rig, {}};
        TwoFiles(s);
        const std::string newLauncher = "launcher build 2\n";
        s.list("zullauncher.ini", rig.server.url("/dl/new") + "|" + Crc(newLauncher) + "\r\n");
        s.describe(rig.server.url("/dl/new"), newLauncher);
        rig.server.route("/dl/new", HttpResponse::withStatus(503));
        rig.dir.write("temp.data", "a launcher left by an earlier run");
        if (signedRun)
            s.publish(1);
        const bool terminated = rig.runUntilTerminated();
        EXPECT_EQ(terminated, !signedRun);
        EXPECT_EQ(rig.system.runs.size(), signedRun ? 0u : 1u);
        if (signedRun) {
            EXPECT_EQ(rig.engine->end(), UpdateEnd::Stopped);
            ASSERT_FALSE(rig.logLines.empty());
            EXPECT_EQ(rig.logLines.back(), update::release_lines::LauncherUnverified("temp.data"));
        }
    }
}

// The sequence is kept beside the launcher's runtime files and never goes down.
TEST(ScenarioSigned, AcceptedSequenceIsKeptAndAnOlderReleaseRefused)
{
    ScenarioRig rig;
    SignedServer s{rig, {}};
    TwoFiles(s);
    s.publish(5);
    EXPECT_EQ(rig.run(), UpdateEnd::UpToDate);
    EXPECT_TRUE(rig.dir.read("launcher/accepted-release").starts_with("sequence 5\nmanifest "));
    s.file("/f/a.bin", "first file, older");
    s.publish(4);
    rig.dir.write("data/a.bin", "damaged");
    const auto before = rig.dir.snapshot();
    EXPECT_EQ(rig.run(), UpdateEnd::Stopped);
    EXPECT_EQ(rig.logLines, std::vector<std::string>{update::release_lines::Replayed(4, 5)});
    EXPECT_EQ(rig.dir.snapshot(), before);
    EXPECT_EQ(rig.page.scripts().back(), update::ProgressInfoScript(update::UncheckedText()));
}

// A setting that is no key cannot be checked against: nothing after the server switch runs.
TEST(ScenarioSigned, SettingThatIsNoKeyStopsTheRun)
{
    ScenarioRig rig;
    SignedServer s{rig, {}};
    TwoFiles(s);
    s.publish(1);
    rig.settings.releasePublicKey = "00ff";
    EXPECT_EQ(rig.run(), UpdateEnd::Stopped);
    EXPECT_EQ(rig.logLines, std::vector<std::string>{update::release_lines::KeyUnreadable()});
    ASSERT_EQ(rig.server.requests().size(), 1u);
    EXPECT_EQ(rig.server.requests()[0].path, ScenarioRig::listPath("active.ini"));
    EXPECT_FALSE(fs::exists(rig.dir / "data"));
}
