/*
 * Runs the publisher on a small game build and checks what lands in the output folder: the lists,
 * the objects they name, the archives and the releases' own folder. Most tests follow one path:
 * PublishFixture makes the build and a configuration, Publish writes below out/, and the lists are
 * read back with the launcher's parsers to find each download. Publishing a second time in the
 * same fixture shows what is kept and what is written anew, with identities and outputSnapshot
 * taken before and after. The last tests cover the configuration file, the command-line program's
 * exit codes and the naming rules for archive entries and URLs.
 */
#include "PublishFixture.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/publish/ObjectStore.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kelra::publish::Publish;
using kelra::publish::PublishConfig;
using kelra::publish::PublishError;
using kelra::test::PublishFixture;
using kelra::test::ReadFile;

// Expected URLs are built from this prefix plus ObjectName, so it has to agree with the base URL
// in the fixture's configuration.
const std::string kObjectsUrl = "http://127.0.0.1:8080/update/objects/";

// Gives back the raw status of std::system, not an exit code: compare it only with 0, or take it
// apart with WEXITSTATUS. A tool that is not installed also gives a non-zero status, so a check
// for failure means something only after the same tool has succeeded.
int run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Single quotes keep spaces and other special characters from the shell. The path itself must not
// hold a single quote, which would end the quoting early.
std::string quoted(const fs::path& p)
{
    return "'" + p.string() + "'";
}

struct Identity
{
    std::string url;
    ino_t inode = 0;
    long long mtime = 0;
    // Compares all three members, so a file replaced by an equal copy still counts as different
    // through its inode or time.
    bool operator==(const Identity&) const = default;
};

// The URL, inode and modification time of every download: what "not rewritten" means.
std::map<std::string, Identity> identities(const PublishFixture& f)
{
    std::map<std::string, Identity> out;
    for (const auto& [local, url] : f.downloads()) {
        struct stat st
        {
        };
        // Not fatal: a missing download is reported with its URL and the remaining ones are still
        // looked at.
        EXPECT_EQ(::stat(f.served(url).c_str(), &st), 0) << url;
        // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns give 2000000005.
        // Whole seconds would miss a rewrite within the same second.
        out[local] = {url, st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000LL};
    }
    return out;
}

TEST(Publisher, ListsReadBackWithTheLaunchersParser)
{
    PublishFixture f;
    const auto report = Publish(f.config());
    // Seven files are five archives and two plain files, readme.txt and the accented one. The
    // output starts empty, so all seven are written.
    EXPECT_EQ(report.files, 7);
    EXPECT_EQ(report.archives, 5); // data/*, pack/*, and the executable bin/tool
    EXPECT_EQ(report.written, 7);

    EXPECT_EQ(f.list("active.ini"), "1");
    EXPECT_TRUE(kelra::ParseActive(f.list("active.ini")));
    const auto launcher = kelra::ParseZulLauncher(f.list("zullauncher.ini"));
    // The launcher's file name has no extension, hence the empty second argument: the object's
    // name comes from the hash alone.
    EXPECT_EQ(launcher.url,
              kObjectsUrl +
                  kelra::publish::ObjectName(
                      kelra::publish::FileSha256Hex(f.dir / "launcher/kelra2launcher"), ""));
    EXPECT_EQ(launcher.crc, kelra::CrcText(kelra::FileCRC32(f.dir / "launcher/kelra2launcher")));
    EXPECT_EQ(ReadFile(f.served(f.launcherDownload())), "launcher v1");
    // A parent stands before its subfolders, and "empty" is listed although no file in files.ini
    // would bring it about.
    EXPECT_EQ(kelra::SplitLines(f.list("folders.ini")),
              (std::vector<std::string>{"bin", "data", "data/sub", "empty", "pack", "pack/maps"}));
    EXPECT_EQ(kelra::ParseLastVersion(f.list("last_version.ini")), "2001");
    EXPECT_EQ(kelra::ParseCurrentVersion(f.list("current_version.ini")), "2.0.0.1");

    // Each download is the object of its bytes, with the extension that tells an archive.
    struct Expected
    {
        std::string local;
        std::string extension;
    };
    // In the order files.ini must have, by local path, because the loop below compares line by
    // line.
    const std::vector<Expected> expected = {
        {"bin/tool", ".zul"},       {"caf\xc3\xa9 x.txt", ".txt"}, {"data/a.bin", ".zul"},
        {"data/sub/b.txt", ".zul"}, {"pack/maps/m1.map", ".zul"},  {"pack/top.dat", ".zul"},
        {"readme.txt", ".txt"},
    };
    const auto lines = kelra::SplitLines(f.list("files.ini"));
    // Fatal on purpose: the loop indexes expected with the line number and would run past its end
    // if there were more lines.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const auto e = kelra::ParseCatalogueLine(lines[i]);
        EXPECT_EQ(e.local, expected[i].local);
        const fs::path served = f.download(e.local);
        // The name is the hash of the bytes served, which for an archive are the archive's own
        // bytes.
        EXPECT_EQ(e.url,
                  kObjectsUrl + kelra::publish::ObjectName(kelra::publish::FileSha256Hex(served),
                                                           expected[i].extension));
        // The CRC, by contrast, is that of the game file, also when the download is an archive: it
        // describes what must be installed, not what is fetched.
        EXPECT_EQ(e.crc, kelra::CrcText(kelra::FileCRC32(f.dir / "game" / e.local)));
    }
    // A plain file is served as it is.
    EXPECT_EQ(ReadFile(f.download("readme.txt")), "hello\n");
}

// Each archive, unpacked by a real tool where the launcher unpacks it ("pack" for save names
// beginning with "pack"), gives back the game file, its mode included.
TEST(Publisher, ArchivesUnpackWithRealToolsByThePackRule)
{
    for (const auto encryption :
         {kelra::publish::Encryption::Aes256, kelra::publish::Encryption::Aes128,
          kelra::publish::Encryption::ZipCrypto}) {
        // A new fixture for each method, so no object or unpacked file of the previous method can
        // make this one pass.
        PublishFixture f;
        auto c = f.config();
        c.encryption = encryption;
        Publish(c);
        const fs::path install = f.dir / "install";
        for (const auto& line : kelra::SplitLines(f.list("files.ini"))) {
            const auto e = kelra::ParseCatalogueLine(line);
            if (!e.url.ends_with(".zul"))
                continue;
            SCOPED_TRACE(e.local);
            const fs::path archive = f.download(e.local);
            // An entry below pack/ is stored without that prefix. The archive of pack/maps/m1.map
            // holds maps/m1.map, and unpacking it in install/pack gives install/pack/maps/m1.map,
            // while data/a.bin keeps its whole path and unpacks in install.
            const fs::path base = e.local.starts_with("pack") ? install / "pack" : install;
            fs::create_directories(base);
            // 7z reads every method; unzip only the traditional one.
            EXPECT_EQ(run("7z x -y -p" + std::string(kelra::test::kPassword) + " -o" +
                          quoted(base) + " " + quoted(archive)),
                      0);
            // unzip writes to a folder of its own, so the comparison below still judges what 7z
            // unpacked.
            if (encryption == kelra::publish::Encryption::ZipCrypto) {
                EXPECT_EQ(run("unzip -o -P " + std::string(kelra::test::kPassword) + " " +
                              quoted(archive) + " -d " + quoted(f.dir / "unzip")),
                          0);
            }
            // Comparing by the local path checks the entry name and the folder together: a wrong
            // prefix would leave the file elsewhere and the contents would differ.
            EXPECT_EQ(ReadFile(install / e.local), ReadFile(f.dir / "game" / e.local));
            // The wrong password opens nothing.
            EXPECT_NE(run("7z t -pwrong " + quoted(archive)), 0);
        }
        // bin/tool is packed for its executable bit, outside any pack folder; the bit has to
        // survive packing and unpacking.
        EXPECT_NE(fs::status(install / "bin/tool").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
    }
}

TEST(Publisher, UnchangedFilesAndArchivesAreNotRewritten)
{
    PublishFixture f;
    Publish(f.config());
    const auto before = identities(f);

    // Nothing changed in the build, so all seven downloads are taken over. The counts alone could
    // be wrong, so the inodes and times are compared too.
    const auto again = Publish(f.config());
    EXPECT_EQ(again.written, 0);
    EXPECT_EQ(again.kept, 7);
    EXPECT_EQ(identities(f), before);

    // One plain file and one archived file change: exactly those two are written anew.
    f.dir.write("game/readme.txt", "hello again\n");
    f.dir.write("game/pack/maps/m1.map", "map one, revised");
    const auto third = Publish(f.config());
    // Reported by local path and in sorted order, not in the order in which the files were
    // changed.
    EXPECT_EQ(third.writtenPaths, (std::vector<std::string>{"pack/maps/m1.map", "readme.txt"}));
    auto after = identities(f);
    for (const auto& [path, id] : before) {
        SCOPED_TRACE(path);
        const bool changed = path == "readme.txt" || path == "pack/maps/m1.map";
        // Checked in both directions: a changed file must have a new identity and an unchanged one
        // must keep its old one.
        EXPECT_EQ(after.at(path) != id, changed);
        EXPECT_EQ(after.at(path).url != id.url, changed);
        // The old object stays, as it was, for players still reading the old lists.
        EXPECT_EQ(ReadFile(f.served(id.url)).empty(), false);
    }
    // files.ini is in path order, so its last line is readme.txt, and its CRC must be that of the
    // new text.
    EXPECT_EQ(kelra::ParseCatalogueLine(kelra::SplitLines(f.list("files.ini")).back()).crc,
              kelra::CrcText(kelra::FileCRC32(f.dir / "game/readme.txt")));

    // A new password or method makes every archive new; plain files stay.
    auto c = f.config();
    // The password and the method go into the archive's bytes, so each change alone gives five new
    // archives. The two plain files do not depend on either.
    c.archivePassword = "another-password";
    EXPECT_EQ(Publish(c).written, 5);
    // c still carries the new password, so only the method differs from the publication just
    // before.
    c.encryption = kelra::publish::Encryption::ZipCrypto;
    EXPECT_EQ(Publish(c).written, 5);
    // A file gone from the build is gone from the catalogue; its object stays until pruned.
    const std::string gone = f.downloads().at("data/sub/b.txt");
    // The download's URL was read before this removal; after the next publication the lists no
    // longer name it.
    fs::remove(f.dir / "game/data/sub/b.txt");
    const auto fourth = Publish(c);
    // Six files are the seven of the build less the one removed. The object is checked by its old
    // URL, since pruning is a separate step from publishing.
    EXPECT_EQ(fourth.files, 6);
    EXPECT_TRUE(fs::exists(f.served(gone)));
    EXPECT_EQ(f.list("files.ini").find("b.txt"), std::string::npos);
}

// The archive writer stores an empty file without encryption; it is still taken over unchanged.
TEST(Publisher, EmptyFileInAPackedFolder)
{
    // With no encryption in the entry, the publisher has nothing to tell the password by, yet the
    // second publication must write nothing and leave every download's inode and time alone.
    PublishFixture f;
    f.dir.write("game/pack/empty.dat", "");
    Publish(f.config());
    const auto before = identities(f);
    EXPECT_EQ(Publish(f.config()).written, 0);
    EXPECT_EQ(identities(f), before);
    const auto install = f.dir / "install/pack";
    fs::create_directories(install);
    // The entry is named empty.dat, without pack/, so it is unpacked inside install/pack. The
    // password is given although the entry does not need it.
    EXPECT_EQ(run("7z x -y -p" + std::string(kelra::test::kPassword) + " -o" + quoted(install) +
                  " " + quoted(f.download("pack/empty.dat"))),
              0);
    EXPECT_TRUE(fs::exists(install / "empty.dat"));
    // The file must exist and be empty: an archive without the entry would fail the check above,
    // and one with stray bytes this one.
    EXPECT_EQ(fs::file_size(install / "empty.dat"), 0u);
}

TEST(Publisher, LeftoversOfAKilledPublicationAreCleared)
{
    PublishFixture f;
    // A complete publication first, so the leftovers lie beside a live release that the next run
    // has to keep.
    Publish(f.config());
    // One leftover for each place where a publication prepares its work: the staging folder beside
    // the release, and the incoming folder among the objects.
    f.dir.write("out/update/.vardo_2.0.0.1.staging-99999/inc/files.ini", "half");
    f.dir.write("out/update/objects/.incoming-99999/1", "half");
    Publish(f.config());
    EXPECT_FALSE(fs::exists(f.dir / "out/update/.vardo_2.0.0.1.staging-99999"));
    EXPECT_FALSE(fs::exists(f.dir / "out/update/objects/.incoming-99999"));
    // Only the release folder, the objects and the releases' records remain.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(f.dir / "out/update"))
        names.insert(e.path().filename().string());
    // The whole set is compared, so any other file or folder left in update/ fails the test,
    // whatever its name.
    EXPECT_EQ(names, (std::set<std::string>{".releases", "objects", "vardo_2.0.0.1"}));
    // Temporary entries among the objects begin with a dot, so none may be left.
    for (const auto& e : fs::directory_iterator(f.dir / "out/update/objects"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

// Path -> content, inode and time of everything below the output folder.
std::map<std::string, std::string> outputSnapshot(const fs::path& root)
{
    // Folders are recorded as well. A folder's time changes when an entry is made or removed in
    // it, so even a temporary file that was cleaned up again inside one of them shows as a
    // difference.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st
        {
        };
        ::lstat(e.path().c_str(), &st);
        const auto rel = fs::relative(e.path(), root).generic_string();
        // A regular file gives "inode:seconds.nanoseconds:content" and anything else ends in "/".
        // The text is only compared for equality, so the nanoseconds need no padding.
        out[rel] = std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec) +
                   (e.is_regular_file() ? ":" + ReadFile(e.path()) : "/");
    }
    return out;
}

struct BadInput
{
    const char* name;
    // Gets both the fixture and the configuration because some faults lie in the build's files and
    // others in the settings. It runs after a good publication and before the snapshot.
    std::function<void(PublishFixture&, PublishConfig&)> make;
    // Looked for anywhere in the error's text, so the wording may change as long as the culprit is
    // still named.
    std::string named; // the message must name this
};

TEST(Publisher, BadInputNamesTheFileAndChangesNothing)
{
    const std::vector<BadInput> cases = {
        {"bar in a path",
         [](PublishFixture& f, PublishConfig&) { f.dir.write("game/data/a|b.txt", "x"); },
         "a|b.txt"},
        {"equals sign in a path",
         [](PublishFixture& f, PublishConfig&) { f.dir.write("game/x=1/y.txt", "x"); }, "x=1"},
        {"line break in a path",
         [](PublishFixture& f, PublishConfig&) { f.dir.write("game/two\nlines", "x"); },
         "two\nlines"},
        {"missing game folder",
         [](PublishFixture& f, PublishConfig& c) { c.gameFolder = f.dir / "nowhere"; }, "nowhere"},
        {"missing launcher",
         [](PublishFixture& f, PublishConfig& c) { c.launcherExecutable = f.dir / "no-launcher"; },
         "no-launcher"},
        {"symbolic link",
         [](PublishFixture& f, PublishConfig&) {
             fs::create_symlink("/etc/hostname", f.dir / "game/link");
         },
         "game/link"},
        {"not a regular file",
         [](PublishFixture& f, PublishConfig&) {
             ::mkfifo((f.dir / "game/data/fifo").c_str(), 0600);
         },
         "data/fifo"},
        {"a file the launcher keeps",
         [](PublishFixture& f, PublishConfig&) { f.dir.write("game/kelra2.cfg", "WIDTH 1"); },
         "kelra2.cfg"},
        {"archive beginning with pack outside pack/",
         [](PublishFixture& f, PublishConfig& c) {
             // "packages" begins with "pack" but is not the pack folder. The launcher's rule would
             // unpack the archive inside pack/, so the file would land in the wrong place.
             f.dir.write("game/packages/p.bin", "x");
             c.packFolders.push_back("packages");
         },
         "packages/p.bin"},
        {"pack folder not found",
         [](PublishFixture&, PublishConfig& c) { c.packFolders.push_back("textures"); },
         "textures"},
        {"output folder is a file",
         [](PublishFixture& f, PublishConfig& c) {
             f.dir.write("out-file", "x");
             // The configured output moves to this file, while the snapshot still watches the
             // first output folder, which must stay as it is too.
             c.outputFolder = f.dir / "out-file";
         },
         "out-file"},
        {"no archive password",
         [](PublishFixture&, PublishConfig& c) { c.archivePassword.clear(); }, "ArchivePassword"},
        {"version not a number", [](PublishFixture&, PublishConfig& c) { c.lastVersion = "2.0"; },
         "LastVersion"},
        {"base URL that the catalogue cannot carry",
         [](PublishFixture&, PublishConfig& c) { c.baseUrl = "http://host/a=b"; }, "BaseUrl"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        PublishFixture f;
        // Puts a live release in place, so that "changes nothing" is tested against real lists and
        // objects and not an empty folder.
        Publish(f.config());
        // A change that would be published if the run went through.
        f.dir.write("game/readme.txt", "changed, but never published");
        auto c = f.config();
        bad.make(f, c);
        // Taken after the fault is in place, so only what Publish itself does can make a
        // difference.
        const auto before = outputSnapshot(f.dir / "out");
        try {
            Publish(c);
            // Not fatal, so the comparison after the catch still shows whether the run that should
            // have failed wrote anything.
            ADD_FAILURE() << "no error";
        } catch (const PublishError& e) {
            EXPECT_NE(std::string(e.what()).find(bad.named), std::string::npos) << e.what();
        }
        EXPECT_EQ(outputSnapshot(f.dir / "out"), before);
    }
}

TEST(PublishConfigFile, ReadsKeysAndNamesTheBadLine)
{
    kelra::test::TempDir dir;
    dir.write("kelra2.settings", "ArchivePassword = from-settings\nLaunchToken = x\n");
    // Covers relative and absolute paths, a comment, a section line, a password kept in another
    // file, and Pack given both as a comma list and as a repeated key.
    dir.write("publish.ini", "# demo\n[publish]\nGame = build\nOutput = /srv/www\n"
                             "BaseUrl = https://up.example.com/\nSettings = kelra2.settings\n"
                             "Pack = data, pack\nPack = movies\nExclude = *.pdb\n"
                             "Launcher = bin/kelra2launcher\nLastVersion = 7\n"
                             "CurrentVersion = 2.1\nActive = no\nEncryption = zipcrypto\n");
    const auto c = kelra::publish::LoadPublishConfig(dir / "publish.ini");
    // Relative paths count from the folder of publish.ini, not from the working directory; an
    // absolute one such as /srv/www is taken as it is.
    EXPECT_EQ(c.gameFolder, dir / "build");
    EXPECT_EQ(c.outputFolder, fs::path("/srv/www"));
    EXPECT_EQ(c.baseUrl, "https://up.example.com/");
    // publish.ini has no ArchivePassword of its own, so the value comes from the file named by
    // Settings. The other key in that file, LaunchToken, does no harm.
    EXPECT_EQ(c.archivePassword, "from-settings");
    // A repeated key adds to the list instead of replacing it: "data, pack" and then "movies" give
    // three folders, in the order written and without the spaces.
    EXPECT_EQ(c.packFolders, (std::vector<std::string>{"data", "pack", "movies"}));
    EXPECT_EQ(c.exclude, std::vector<std::string>{"*.pdb"});
    EXPECT_EQ(c.launcherExecutable, dir / "bin/kelra2launcher");
    EXPECT_EQ(c.lastVersion, "7");
    EXPECT_FALSE(c.active);
    EXPECT_EQ(c.encryption, kelra::publish::Encryption::ZipCrypto);

    // The misspelt key is on the second line. An unknown key is an error and not skipped, since
    // otherwise the data folder would silently go unpacked.
    dir.write("typo.ini", "Game = g\nPakc = data\n");
    try {
        kelra::publish::LoadPublishConfig(dir / "typo.ini");
        ADD_FAILURE() << "no error";
    } catch (const PublishError& e) {
        EXPECT_NE(std::string(e.what()).find("typo.ini:2"), std::string::npos) << e.what();
    }
}

TEST(Publisher, ExcludedAndInactive)
{
    PublishFixture f;
    f.dir.write("game/debug/x.pdb", "symbols");
    f.dir.write("game/kelra2.cfg", "options");
    auto c = f.config();
    // *.pdb has no folder part and still matches debug/x.pdb. kelra2.cfg in the build is an error
    // by itself, so this run also shows that excluding it lifts the refusal.
    c.exclude = {"*.pdb", "kelra2.cfg"};
    // The release is published in full, files and all; only active.ini turns from 1 to 0.
    c.active = false;
    Publish(c);
    EXPECT_EQ(f.list("active.ini"), "0");
    EXPECT_EQ(f.list("files.ini").find(".pdb"), std::string::npos);
    EXPECT_EQ(f.list("files.ini").find("kelra2.cfg"), std::string::npos);
    // The folder itself is still created on the player's machine.
    EXPECT_NE(f.list("folders.ini").find("debug"), std::string::npos);
}

TEST(PublisherProgram, ErrorsGoToStandardErrorWithExitCode1)
{
    PublishFixture f;
    f.dir.write("publish.ini", "Game = game\nOutput = out\nBaseUrl = http://127.0.0.1:1\n"
                               "ArchivePassword = x\nPack = data\nLauncher = missing-launcher\n"
                               "LastVersion = 1\nCurrentVersion = 1\n");
    // The command names the path of publish.ini and not its content, so the same string runs again
    // below once the file has been rewritten.
    const std::string cmd = std::string(KELRA2PUBLISH) + " " + quoted(f.dir / "publish.ini") +
                            " 2>" + quoted(f.dir / "err.txt");
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, and WEXITSTATUS takes the program's own exit code out of
    // it: 1 for a publication that failed, against 2 for wrong usage.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadFile(f.dir / "err.txt").find("missing-launcher"), std::string::npos);
    // The launcher is missing, so not even the release folder may appear.
    EXPECT_FALSE(fs::exists(f.dir / "out/update/vardo_2.0.0.1"));

    // The same settings with a launcher that exists: the run must now succeed, which shows that
    // the launcher alone caused the failure.
    f.dir.write("publish.ini", "Game = game\nOutput = out\nBaseUrl = http://127.0.0.1:1\n"
                               "ArchivePassword = x\nPack = data\n"
                               "Launcher = launcher/kelra2launcher\n"
                               "LastVersion = 1\nCurrentVersion = 1\n");
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0);
    EXPECT_TRUE(fs::exists(f.dir / "out/update/vardo_2.0.0.1/inc/files.ini"));

    // An expiry is a number of days, and only a signed release has one: usage errors (2).
    for (const char* expires : {"0", "-3", "x", "36501"}) {
        SCOPED_TRACE(expires);
        const std::string withKey = std::string(KELRA2PUBLISH) + " --signing-key " +
                                    quoted(f.dir / "no.key") + " --expires " + expires + " " +
                                    quoted(f.dir / "publish.ini") + " 2>/dev/null >/dev/null";
        EXPECT_EQ(WEXITSTATUS(std::system(withKey.c_str())), 2);
    }
    // The same publish.ini was published with code 0 above and 30 is a plausible number of days,
    // so the 2 comes from giving an expiry without a signing key.
    const std::string unsignedExpiry = std::string(KELRA2PUBLISH) + " --expires 30 " +
                                       quoted(f.dir / "publish.ini") + " 2>/dev/null >/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(unsignedExpiry.c_str())), 2);
}

// An empty result means that the path has no valid entry name. Only the exact lower-case prefix
// "pack/" is cut off, and "pack" alone leaves no file name behind it.
TEST(Publisher, ArchiveEntryNamesFollowThePackRule)
{
    using kelra::publish::ArchiveEntryName;
    EXPECT_EQ(ArchiveEntryName("data/a.bin"), "data/a.bin");
    EXPECT_EQ(ArchiveEntryName("pack/a.bin"), "a.bin");
    EXPECT_EQ(ArchiveEntryName("Pack/a.bin"), "Pack/a.bin"); // other case: launcher's folder
    EXPECT_EQ(ArchiveEntryName("packages/a.bin"), "");       // would leave "pack"
    EXPECT_EQ(ArchiveEntryName("pack"), "");
    // The slash stays as the separator and every other special character is escaped, the percent
    // sign included: "%c" becomes "%25c", so that decoding gives back the original name and not a
    // different character.
    EXPECT_EQ(kelra::publish::EncodeUrlPath("a b/%c=|.zul"), "a%20b/%25c%3D%7C.zul");
}

} // namespace
