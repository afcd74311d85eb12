// Signed releases end to end: kelra2publish signs, nginx serves, the launcher's engine
// (kelra2update) checks. The attack table runs each attack on a published second release
// against an installation of the first: every one is refused with its own log line and leaves
// the installation as it was.
#include "SignedSite.h"

#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

namespace {

using namespace kelra::test::signed_site;

// The accepted release's sequence line (the manifest's digest follows it).
std::string SequenceLine(const std::filesystem::path& install)
{
    const std::string text = kelra::test::ReadFile(install / "launcher/accepted-release");
    return text.substr(0, text.find('\n') + 1);
}

TEST(SignedRelease, PublishedReleaseInstallsAndItsSequenceIsKept)
{
    SignedSite site;
    EXPECT_EQ(site.publish(site.key()).sequence, 1u);
    auto r = site.update();
    EXPECT_EQ(r.exitCode, 0) << r.output << site.log();
    EXPECT_EQ(site.log(), "");
    EXPECT_EQ(ReadFile(site.install() / "readme.txt"), "Vardo2 demo build\n");
    EXPECT_EQ(ReadFile(site.install() / "pack/empty.dat"), "");
    EXPECT_EQ(SequenceLine(site.install()), "sequence 1\n");

    WriteFile(site.path("game/readme.txt"), kSecondReadme);
    EXPECT_EQ(site.publish(site.key()).sequence, 2u);
    r = site.update();
    EXPECT_EQ(r.exitCode, 0) << r.output << site.log();
    EXPECT_EQ(ReadFile(site.install() / "readme.txt"), kSecondReadme);
    EXPECT_EQ(SequenceLine(site.install()), "sequence 2\n");

    // A new launcher is fetched, checked, and handed over.
    WriteFile(site.path("launcher/kelra2launcher"), "the launcher, build 2");
    site.publish(site.key());
    r = site.update();
    EXPECT_EQ(r.exitCode, 3) << r.output << site.log();
    EXPECT_EQ(ReadFile(site.install() / "temp.data"), "the launcher, build 2");
}

// A leaked key, since replaced, pushed the players' launchers to the last sequence there is:
// once their settings trust the new key, its releases install all the same, because an
// accepted sequence counts only for the key that signed it.
TEST(SignedRelease, AReplacedKeysLastSequenceDoesNotHoldBackTheNewKey)
{
    SignedSite site;
    const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    site.publish(site.key(), last);
    auto r = site.update();
    ASSERT_EQ(r.exitCode, 0) << r.output << site.log();
    EXPECT_EQ(SequenceLine(site.install()), "sequence " + std::to_string(last) + "\n");

    site.publicKey = kelra::publish::WriteNewSigningKey(site.path("keys/new.key"));
    site.useKey(true);
    WriteFile(site.path("game/readme.txt"), kSecondReadme);
    site.publish(site.path("keys/new.key"), 5);
    r = site.update();
    EXPECT_EQ(r.exitCode, 0) << r.output << site.log();
    EXPECT_EQ(ReadFile(site.install() / "readme.txt"), kSecondReadme);
    EXPECT_EQ(SequenceLine(site.install()), "sequence 5\n");
}

// --expires: the manifest says when launchers stop taking the release; until then it installs.
TEST(SignedRelease, AnExpiringReleaseCarriesItsExpiryAndInstallsUntilThen)
{
    SignedSite site;
    const auto before = std::chrono::system_clock::now();
    site.publish(site.key(), 0, 30);
    const auto after = std::chrono::system_clock::now();
    const auto manifest = kelra::release::VerifyManifest(
        ReadFile(site.path("www/update/vardo_2.0.0.1/inc/release.manifest")),
        kelra::release::PublicKeyOf(kelra::release::ParsePrivateKeyFile(ReadFile(site.key()))));
    const auto seconds = [](auto t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE(manifest.expires, seconds(before) + 30 * 86400);
    EXPECT_LE(manifest.expires, seconds(after) + 30 * 86400);
    const auto r = site.update();
    EXPECT_EQ(r.exitCode, 0) << r.output << site.log();
    EXPECT_EQ(site.log(), "");
}

TEST(SignedRelease, AttacksAreRefusedAndLeaveTheInstallationAsItWas)
{
    struct Attack
    {
        const char* name;
        // Run on the published second release (readme.txt changed, sequence 2).
        std::function<void(SignedSite&)> attack;
        // The line the refusal must write, once the attack is in place.
        std::function<std::string(SignedSite&)> line;
        // The accepted sequence afterwards: a genuine manifest is accepted (and its sequence
        // kept) before the file or list it names is found to differ.
        std::uint64_t sequenceAfter;
    };
    const auto forgeReadme = [](SignedSite& s) {
        const std::string forged =
            kelra::test::ForgeSameCrc(kSecondReadme, "Vardo2 EVIL build, second release\n");
        EXPECT_EQ(CrcOf(forged), CrcOf(kSecondReadme));
        WriteFile(s.served(s.readme()), forged);
    };
    const std::vector<Attack> attacks = {
        {"a file replaced by one of the same CRC-32", forgeReadme,
         [](SignedSite& s) { return lines::WrongDigest(s.readme()); }, 2},
        {"a tampered list",
         [](SignedSite& s) {
             // files.ini names another body for readme.txt, with its CRC.
             const fs::path list = s.served(kRelease + "inc/files.ini");
             std::string text = ReadFile(list);
             const std::string crc = CrcOf(kSecondReadme);
             text.replace(text.find("=" + crc), crc.size() + 1, "=" + CrcOf("evil!\n"));
             WriteFile(list, text);
             WriteFile(s.served(s.readme()), "evil!\n");
         },
         [](SignedSite& s) {
             // The manifest still names the genuine list's size.
             const std::string path = kRelease + "inc/files.ini";
             const auto key = kelra::release::ParsePrivateKeyFile(ReadFile(s.key()));
             const auto m = kelra::release::VerifyManifest(
                 ReadFile(s.served(kRelease + "inc/release.manifest")),
                 kelra::release::PublicKeyOf(key));
             const std::int64_t signedSize = m.find(path)->size;
             const auto size = static_cast<std::int64_t>(fs::file_size(s.served(path)));
             return size > signedSize   ? lines::TooLong(path, signedSize)
                    : size < signedSize ? lines::TooShort(path, signedSize)
                                        : lines::WrongDigest(path);
         },
         2},
        {"a replayed older release",
         [](SignedSite& s) {
             fs::remove_all(s.served(kRelease));
             fs::copy(s.path("first-release"), s.served(kRelease), fs::copy_options::recursive);
         },
         [](SignedSite&) { return lines::Replayed(1, 2); }, 2},
        {"a manifest signed by another key",
         [](SignedSite& s) {
             kelra::publish::WriteNewSigningKey(s.path("keys/other.key"));
             WriteFile(s.path("game/readme.txt"), "Vardo2 demo build, someone else's\n");
             s.publish(s.path("keys/other.key"), 3);
         },
         [](SignedSite&) { return lines::ManifestBadSignature(); }, 1},
        {"a missing signature",
         [](SignedSite& s) {
             const fs::path file = s.served(kRelease + "inc/release.manifest");
             std::string text = ReadFile(file);
             text.erase(text.rfind("signature "));
             WriteFile(file, text);
         },
         [](SignedSite&) { return lines::ManifestNotSigned(); }, 1},
        {"a manifest naming a size smaller than the body sent",
         [](SignedSite& s) {
             s.resign([readme = s.readme()](kelra::release::Manifest& m) {
                 for (auto& e : m.entries)
                     if (e.path == readme)
                         e.size -= 5;
             });
         },
         [](SignedSite& s) {
             return lines::TooLong(s.readme(), static_cast<std::int64_t>(kSecondReadme.size()) - 5);
         },
         2},
        {"a file the manifest does not name",
         [](SignedSite& s) {
             s.resign([readme = s.readme()](kelra::release::Manifest& m) {
                 std::erase_if(m.entries, [&](const auto& e) { return e.path == readme; });
             });
         },
         [](SignedSite& s) { return lines::UnknownFile(s.readme()); }, 2},
        {"no manifest at all",
         [](SignedSite& s) { fs::remove(s.served(kRelease + "inc/release.manifest")); },
         [](SignedSite&) { return lines::ManifestMissing(); }, 1},
        {"a new launcher replaced by one of the same CRC-32",
         [](SignedSite& s) {
             WriteFile(s.path("launcher/kelra2launcher"), "the launcher, build 2");
             s.publish(s.key());
             WriteFile(s.served(s.launcherDownload()),
                       kelra::test::ForgeSameCrc("the launcher, build 2", "the launcher, evil! 2"));
         },
         [](SignedSite& s) { return lines::WrongDigest(s.launcherDownload()); }, 3},
    };
    for (const auto& a : attacks) {
        SCOPED_TRACE(a.name);
        SignedSite site;
        site.publish(site.key());
        ASSERT_EQ(site.update().exitCode, 0) << site.log();
        fs::copy(site.served(kRelease), site.path("first-release"), fs::copy_options::recursive);
        WriteFile(site.path("game/readme.txt"), kSecondReadme);
        site.publish(site.key());
        // The players have seen the second release already where the attack is a replay.
        if (std::string(a.name) == "a replayed older release") {
            ASSERT_EQ(site.update().exitCode, 0) << site.log();
        }
        const auto before = tree(site.install());
        a.attack(site);
        const std::string line = a.line(site);
        const auto r = site.update();
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(site.log().find(line), std::string::npos) << "expected: " << line << "\nlog:\n"
                                                            << site.log();
        EXPECT_EQ(differences(before, tree(site.install())), "");
        EXPECT_EQ(SequenceLine(site.install()),
                  "sequence " + std::to_string(a.sequenceAfter) + "\n");
    }
}

// The reason for the feature: without the key the same forgery is installed.
TEST(SignedRelease, SameCrcForgeryIsInstalledWhenReleasesAreNotSigned)
{
    SignedSite site;
    site.useKey(false);
    site.publish({});
    ASSERT_EQ(site.update().exitCode, 0) << site.log();
    WriteFile(site.path("game/readme.txt"), kSecondReadme);
    site.publish({});
    const std::string forged =
        kelra::test::ForgeSameCrc(kSecondReadme, "Vardo2 EVIL build, second release\n");
    WriteFile(site.served(site.readme()), forged);
    const auto r = site.update();
    EXPECT_EQ(r.exitCode, 0) << r.output << site.log();
    EXPECT_EQ(ReadFile(site.install() / "readme.txt"), forged);
    EXPECT_FALSE(fs::exists(site.install() / "launcher/accepted-release"));
}

TEST(PublishSigning, NewKeyIsTheOwnersOnlyAndItsPrivateHalfIsNeverPrinted)
{
    kelra::test::TempDir dir;
    const fs::path file = dir / "release.key";
    auto r = kelra::test::RunProcess({KELRA2PUBLISH, "--new-key", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    struct stat st
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto key = kelra::release::ParsePrivateKeyFile(ReadFile(file));
    const std::string pub = kelra::release::PublicKeyText(kelra::release::PublicKeyOf(key));
    EXPECT_EQ(ReadFile(dir / "release.key.pub"), pub + "\n");
    EXPECT_NE(r.output.find("ReleasePublicKey = " + pub + "\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(kelra::release::ToHex(key)), std::string::npos);

    // An existing key is never replaced.
    const std::string before = ReadFile(file);
    r = kelra::test::RunProcess({KELRA2PUBLISH, "--new-key", file.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadFile(file), before);
}

TEST(PublishSigning, SequenceFollowsThePublishedReleaseAcrossKeyChanges)
{
    kelra::test::PublishFixture f;
    kelra::test::TempDir keys;
    const auto pub1 = kelra::publish::WriteNewSigningKey(keys / "one.key");
    const auto pub2 = kelra::publish::WriteNewSigningKey(keys / "two.key");
    const auto manifest = [&](const std::string& pubText) {
        kelra::release::PublicKey pub{};
        EXPECT_TRUE(kelra::release::ParsePublicKey(pubText, pub));
        return kelra::release::VerifyManifest(ReadFile(f.release() / "inc/release.manifest"), pub);
    };
    auto c = f.config();
    c.signingKeyFile = keys / "one.key";
    EXPECT_EQ(kelra::publish::Publish(c).sequence, 1u);
    const auto first = manifest(pub1);
    EXPECT_EQ(first.sequence, 1u);
    // The four lists, seven downloads and the launcher, each with the bytes as served; and the
    // seven files as installed, with the game build's bytes (what the archives unpack to).
    EXPECT_EQ(first.entries.size(), 4u + 7 + 1 + 7);
    for (const auto& e : first.entries) {
        SCOPED_TRACE(e.path);
        const std::string installed(kelra::release::kInstalledEntryPrefix);
        const std::string bytes =
            e.path.starts_with(installed)
                ? ReadFile(f.dir / "game" / fs::path(e.path.substr(installed.size())))
                : ReadFile(f.dir / "out" / fs::path(e.path));
        EXPECT_EQ(e.size, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(e.sha256, kelra::release::Sha256Of(bytes));
    }
    // Downloads are named by their object's path, which the lists name.
    for (const auto& line : kelra::SplitLines(f.list("files.ini")))
        EXPECT_NE(
            first.find(kelra::release::ManifestPathOfUrl(kelra::ParseCatalogueLine(line).url)),
            nullptr)
            << line;
    ASSERT_NE(first.find(kelra::release::ManifestPathOfUrl(
                  kelra::ParseZulLauncher(f.list("zullauncher.ini")).url)),
              nullptr);
    ASSERT_NE(first.find("installed:pack/maps/m1.map"), nullptr);

    EXPECT_EQ(kelra::publish::Publish(c).sequence, 2u);
    c.sequence = 10;
    EXPECT_EQ(kelra::publish::Publish(c).sequence, 10u);
    // A new key cannot tell the published sequence (the manifest it reads is not its own, and
    // whoever broke into a server could have written it): the operator gives it.
    c.sequence = 0;
    c.signingKeyFile = keys / "two.key";
    EXPECT_THROW(kelra::publish::Publish(c), kelra::publish::PublishError);
    EXPECT_EQ(manifest(pub1).sequence, 10u);
    c.sequence = 11;
    EXPECT_EQ(kelra::publish::Publish(c).sequence, 11u);
    EXPECT_EQ(manifest(pub2).sequence, 11u);
    EXPECT_THROW(manifest(pub1), kelra::release::ManifestError);
    c.sequence = 0;
    EXPECT_EQ(kelra::publish::Publish(c).sequence, 12u);

    // A served manifest changed to the last sequence there is: its signature no longer holds,
    // and a genuine one at the last sequence has no next.
    {
        std::string text = ReadFile(f.release() / "inc/release.manifest");
        text.replace(text.find("sequence 12"), 11, "sequence 18446744073709551614");
        WriteFile(f.release() / "inc/release.manifest", text);
        EXPECT_THROW(kelra::publish::Publish(c), kelra::publish::PublishError);
        c.sequence = 18446744073709551615u;
        EXPECT_EQ(kelra::publish::Publish(c).sequence, 18446744073709551615u);
        c.sequence = 0;
        EXPECT_THROW(kelra::publish::Publish(c), kelra::publish::PublishError);
        EXPECT_EQ(manifest(pub2).sequence, 18446744073709551615u);
        c.sequence = 13;
        EXPECT_EQ(kelra::publish::Publish(c).sequence, 13u);
        c.sequence = 0;
    }

    // Refused before anything changes: a key others may read, a published manifest whose
    // sequence cannot be told.
    fs::permissions(keys / "two.key", fs::perms::group_read, fs::perm_options::add);
    EXPECT_THROW(kelra::publish::Publish(c), kelra::publish::PublishError);
    fs::permissions(keys / "two.key", fs::perms::group_read, fs::perm_options::remove);
    WriteFile(f.release() / "inc/release.manifest", "garbage\n");
    EXPECT_THROW(kelra::publish::Publish(c), kelra::publish::PublishError);
    EXPECT_EQ(ReadFile(f.release() / "inc/release.manifest"), "garbage\n");
    c.sequence = 14;
    EXPECT_EQ(kelra::publish::Publish(c).sequence, 14u);

    // Unsigned again: no manifest is published.
    c.signingKeyFile.clear();
    c.sequence = 0;
    kelra::publish::Publish(c);
    EXPECT_FALSE(fs::exists(f.release() / "inc/release.manifest"));
}

} // namespace
