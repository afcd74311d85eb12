// Releases as objects: each download named by its bytes, shared by the releases that serve the
// same bytes, never rewritten; pruning by the releases' records; a publication killed at any
// step leaves lists whose every object is there.
#include "PublishFixture.h"
#include "kelra/common/Crc32.h"
#include "kelra/publish/ObjectStore.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/KillPoint.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kelra::publish::Publish;
using kelra::test::PublishFixture;
using kelra::test::ReadFile;

ino_t inodeOf(const fs::path& p)
{
    struct stat st
    {
    };
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every object the live lists name is there, whole: its bytes give its name, and a plain
// file's bytes the CRC files.ini names.
void expectListsServeWholeObjects(const PublishFixture& f)
{
    for (const auto& line : kelra::SplitLines(f.list("files.ini"))) {
        const auto e = kelra::ParseCatalogueLine(line);
        const std::string name = kelra::publish::ObjectNameOf(e.url);
        ASSERT_FALSE(name.empty()) << line;
        const fs::path file = f.served(e.url.substr(e.url.find("/update/")));
        ASSERT_TRUE(fs::is_regular_file(file)) << line;
        EXPECT_TRUE(name.find(kelra::publish::FileSha256Hex(file)) != std::string::npos) << line;
        if (!e.url.ends_with(".zul")) {
            EXPECT_EQ(kelra::CrcText(kelra::FileCRC32(file)), e.crc) << line;
        }
    }
    EXPECT_TRUE(fs::is_regular_file(f.served(f.launcherDownload())));
}

TEST(ReleaseObjects, UnchangedKeepTheirObjectChangedGetANewOneAndOldOnesStay)
{
    PublishFixture f;
    Publish(f.config());
    const auto first = f.downloads();
    std::map<std::string, ino_t> firstInodes;
    for (const auto& [local, url] : first)
        firstInodes[local] = inodeOf(f.served(url));

    f.dir.write("game/readme.txt", "hello, second release\n");
    f.dir.write("game/pack/top.dat", "top, second release");
    Publish(f.config());
    const auto second = f.downloads();
    struct Case
    {
        std::string local;
        bool changed;
    };
    for (const auto& c : std::vector<Case>{{"readme.txt", true},
                                           {"pack/top.dat", true},
                                           {"caf\xc3\xa9 x.txt", false},
                                           {"data/a.bin", false},
                                           {"bin/tool", false}}) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(second.at(c.local) != first.at(c.local), c.changed);
        // The first release's object is untouched: same file, same bytes.
        EXPECT_EQ(inodeOf(f.served(first.at(c.local))), firstInodes.at(c.local));
        EXPECT_NE(kelra::publish::ObjectNameOf(first.at(c.local)), "");
    }
    EXPECT_EQ(ReadFile(f.served(first.at("readme.txt"))), "hello\n");
    EXPECT_EQ(ReadFile(f.served(second.at("readme.txt"))), "hello, second release\n");
    expectListsServeWholeObjects(f);

    // The same bytes again: the same object and URL, the file not written twice.
    f.dir.write("game/readme.txt", "hello\n");
    Publish(f.config());
    EXPECT_EQ(f.downloads().at("readme.txt"), first.at("readme.txt"));
    EXPECT_EQ(inodeOf(f.served(first.at("readme.txt"))), firstInodes.at("readme.txt"));
}

// An object damaged on the server is named, never silently served on or rewritten.
TEST(ReleaseObjects, ADamagedObjectStopsThePublication)
{
    PublishFixture f;
    Publish(f.config());
    const fs::path readme = f.download("readme.txt");
    kelra::test::WriteFile(readme, "hellO\n");
    const std::string lists = f.list("files.ini");
    f.dir.write("game/pack/top.dat", "changed");
    try {
        Publish(f.config());
        FAIL() << "published over a damaged object";
    } catch (const kelra::publish::PublishError& e) {
        EXPECT_NE(std::string(e.what()).find(readme.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(f.list("files.ini"), lists);
}

TEST(ReleaseObjects, PruneKeepsTheLastReleasesAndNeverTheLiveOnes)
{
    struct Case
    {
        const char* name;
        int keep;
        bool recordsLost;           // the records folder removed before the prune
        std::set<int> releasesLeft; // of releases 1..3, whose objects stay
    };
    for (const auto& c :
         std::vector<Case>{{"keep 3", 3, false, {1, 2, 3}},
                           {"keep 2", 2, false, {2, 3}},
                           {"keep 1", 1, false, {3}},
                           {"no records: the live lists still hold", 1, true, {3}}}) {
        SCOPED_TRACE(c.name);
        PublishFixture f;
        std::vector<std::string> readmes; // release i's own object: only it served these bytes
        std::string shared;
        for (int i = 1; i <= 3; ++i) {
            f.dir.write("game/readme.txt", "release " + std::to_string(i) + "\n");
            Publish(f.config());
            readmes.push_back(f.downloads().at("readme.txt"));
            shared = f.downloads().at("data/a.bin");
        }
        if (c.recordsLost)
            fs::remove_all(f.dir / "out/update/.releases");
        const auto report = kelra::publish::PruneObjects(f.dir / "out", c.keep);
        EXPECT_EQ(report.removed, 3 - static_cast<int>(c.releasesLeft.size()));
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(fs::exists(f.served(readmes[i - 1])), c.releasesLeft.count(i) == 1) << i;
        EXPECT_TRUE(fs::exists(f.served(shared)));
        expectListsServeWholeObjects(f);
    }
    // The command: the same, with the output folder given; K must be a whole number above 0.
    PublishFixture f;
    Publish(f.config());
    const std::string readme = f.downloads().at("readme.txt");
    f.dir.write("game/readme.txt", "changed\n");
    Publish(f.config());
    const std::string out = (f.dir / "out").string();
    for (const char* bad : {"0", "-1", "x", "1x"})
        EXPECT_EQ(kelra::test::RunProcess({KELRA2PUBLISH, "--prune", bad, "--out", out}).exitCode,
                  2)
            << bad;
    EXPECT_TRUE(fs::exists(f.served(readme)));
    const auto r = kelra::test::RunProcess({KELRA2PUBLISH, "--prune", "1", "--out", out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("1 removed"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(f.served(readme)));
    expectListsServeWholeObjects(f);
}

// A publication killed after any change it makes to the server (a stand-in for a crash or a
// power cut) leaves lists, old or new, all of whose objects are there; the next one completes.
TEST(ReleaseObjects, KilledPublicationLeavesListsWhoseObjectsAreAllThere)
{
    PublishFixture f;
    f.dir.write("publish.ini", "Game = game\nOutput = out\nBaseUrl = http://127.0.0.1:8080\n"
                               "ArchivePassword = " +
                                   std::string(kelra::test::kPassword) +
                                   "\nPack = data\nPack = pack\n"
                                   "Launcher = launcher/kelra2launcher\n"
                                   "LastVersion = 1\nCurrentVersion = 1\n");
    const auto publish = [&](std::vector<std::string> env) {
        return kelra::test::RunProcess({KELRA2PUBLISH, (f.dir / "publish.ini").string()},
                                       std::move(env), std::chrono::seconds(60));
    };
    ASSERT_EQ(publish({}).exitCode, 0);
    const std::string firstLists = f.list("files.ini");
    int kills = 0;
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 1000) << "the publication never went to its end";
        SCOPED_TRACE("change " + std::to_string(n));
        f.dir.write("game/readme.txt", "release " + std::to_string(n + 1) + "\n");
        f.dir.write("game/pack/top.dat", "top " + std::to_string(n + 1));
        const fs::path mark = f.dir / ("kill-" + std::to_string(n));
        const auto r = publish(kelra::test::KillPointEnv("kelra2publish", n, mark));
        if (!fs::exists(mark)) {
            ASSERT_EQ(r.exitCode, 0) << r.output;
            expectListsServeWholeObjects(f);
            EXPECT_EQ(ReadFile(f.download("readme.txt")),
                      "release " + std::to_string(n + 1) + "\n");
            break;
        }
        ++kills;
        expectListsServeWholeObjects(f);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(kills, 10);
    EXPECT_NE(f.list("files.ini"), firstLists);
}

} // namespace
