// A signed release protects what is installed, not only what is downloaded: the scan and the
// launcher's self-check compare the installation with the manifest's SHA-256 of each file as
// installed (for an archive, of the file it unpacks to), so a file that shares only its CRC-32
// with the release's (planted, or there from before the release was signed) is replaced.
#include "SignedSite.h"

#include <gtest/gtest.h>

namespace {

using namespace kelra::test::signed_site;

struct Planted
{
    const char* name;
    std::string file;     // in the installation
    std::string genuine;  // the release's content of it
    bool signedRelease;
    int exitCode;         // of the run after the file was planted
    std::string afterRun; // the file's content then (temp.data for the launcher)
};

TEST(SignedInstall, AFileSharingOnlyTheCrcOfTheReleasesIsReplaced)
{
    const std::string item = "data/maps/item0.dat"; // sent as an archive
    const std::string launcher = "the launcher, build 1";
    // Of the same size too, so only the digest can tell them apart.
    auto forged = [](const std::string& genuine) {
        std::string planted = "planted by someone else ";
        while (planted.size() < genuine.size())
            planted += planted;
        return kelra::test::ForgeSameCrc(genuine, planted.substr(0, genuine.size()));
    };
    std::vector<Planted> rows = {
        {"a plain download", "readme.txt", "Vardo2 demo build\n", true, 0, "genuine"},
        {"a file unpacked from an archive", item, "", true, 0, "genuine"},
        {"the launcher", "kelra2launcher", launcher, true, 3, "genuine"},
        // Without the key the CRC-32 is all there is: the planted file stays.
        {"a plain download, release not signed", "readme.txt", "Vardo2 demo build\n", false, 0,
         "forged"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        SignedSite site;
        site.useKey(row.signedRelease);
        site.publish(row.signedRelease ? site.key() : fs::path());
        auto r = site.update();
        ASSERT_EQ(r.exitCode, 0) << r.output << site.log();
        if (row.genuine.empty())
            row.genuine = ReadFile(site.install() / row.file);
        const std::string planted = forged(row.genuine);
        ASSERT_EQ(CrcOf(planted), CrcOf(row.genuine));
        ASSERT_EQ(planted.size(), row.genuine.size());
        WriteFile(site.install() / row.file, planted);

        r = site.update();
        EXPECT_EQ(r.exitCode, row.exitCode) << r.output << site.log();
        EXPECT_EQ(site.log(), "");
        const std::string& expected = row.afterRun == "genuine" ? row.genuine : planted;
        // The launcher's replacement is fetched and checked, then handed to the updater.
        const fs::path result =
            site.install() / (row.file == "kelra2launcher" ? "temp.data" : row.file);
        EXPECT_EQ(ReadFile(result), expected);
    }
}

// A manifest of a publisher that did not name the installed files yet: nothing of the
// installation can be checked against it, so the run is refused before anything changes.
TEST(SignedInstall, AManifestThatDoesNotNameAnInstalledFileIsRefused)
{
    SignedSite site;
    site.publish(site.key());
    ASSERT_EQ(site.update().exitCode, 0) << site.log();
    WriteFile(site.path("game/readme.txt"), kSecondReadme);
    site.publish(site.key());
    site.resign([](kelra::release::Manifest& m) {
        std::erase_if(m.entries, [](const auto& e) { return e.path == "installed:readme.txt"; });
    });
    const auto before = tree(site.install());
    const auto r = site.update();
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(site.log().find(lines::UnknownFile("installed:readme.txt")), std::string::npos)
        << site.log();
    EXPECT_EQ(differences(before, tree(site.install())), "");
}

} // namespace
