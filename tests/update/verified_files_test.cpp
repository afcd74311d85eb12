// The records that spare a signed scan from reading unchanged files again: a file counts as
// verified only while its identity and the release's digest are exactly what was recorded.
#include "kelra/common/FileIdentity.h"
#include "kelra/core/update/FileScanner.h"
#include "kelra/core/update/VerifiedFiles.h"
#include "kelra/test/TempDir.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kelra::FileIdentity;
using kelra::release::Sha256Digest;
using kelra::update::FileCheck;
using kelra::update::VerifiedFiles;

// The settled identity that is recorded. Every row below starts from a copy of it and changes at
// most one field, so a refusal can be put down to that field.
const FileIdentity kSeen{4096, 1'700'000'000'123'456'789, 1'700'000'000'223'456'789, 2049,
                         918273, false};
const Sha256Digest kDigest = kelra::release::Sha256Of("the release's bytes");

TEST(VerifiedFiles, ARecordHoldsOnlyWhileIdentityAndDigestAreUnchanged)
{
    kelra::test::TempDir dir;
    const fs::path file = dir / "launcher/verified-files";
    {
        // The inner scope ends the writing object before the file is opened again, so the answers
        // below come from what was saved. The launcher folder is not created beforehand, and the
        // blank in the first path checks that it survives the text format.
        VerifiedFiles records(file);
        records.record("data/a b.pak", kSeen, kDigest);
        FileIdentity recent = kSeen;
        // A recent identity cannot vouch for the content, as another write could follow without a
        // visible change in the times. The row for this path later asks with a settled identity
        // and must still be refused.
        recent.recent = true;
        records.record("data/recent.pak", recent, kDigest);
        records.save();
    }
    const VerifiedFiles records(file);
    struct Row
    {
        const char* name;
        std::string path;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*change)(FileIdentity&);
        Sha256Digest digest;
        bool verified;
    };
    const std::vector<Row> rows = {
        {"unchanged", "data/a b.pak", [](FileIdentity&) {}, kDigest, true},
        {"another size", "data/a b.pak", [](FileIdentity& i) { ++i.size; }, kDigest, false},
        {"written", "data/a b.pak", [](FileIdentity& i) { ++i.modifiedNs; }, kDigest, false},
        {"changed, its write time put back", "data/a b.pak", [](FileIdentity& i) { ++i.changedNs; },
         kDigest, false},
        {"another file in its place", "data/a b.pak", [](FileIdentity& i) { ++i.fileNumber; },
         kDigest, false},
        {"another device", "data/a b.pak", [](FileIdentity& i) { ++i.device; }, kDigest, false},
        {"changed just now", "data/a b.pak", [](FileIdentity& i) { i.recent = true; }, kDigest,
         false},
        {"a release with other bytes", "data/a b.pak", [](FileIdentity&) {},
         kelra::release::Sha256Of("the next release"), false},
        {"recorded while recent", "data/recent.pak", [](FileIdentity&) {}, kDigest, false},
        {"never recorded", "data/other.pak", [](FileIdentity&) {}, kDigest, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FileIdentity now = kSeen;
        row.change(now);
        EXPECT_EQ(records.stillVerified(row.path, now, row.digest), row.verified);
    }
}

TEST(VerifiedFiles, DamagedRecordsVerifyNothing)
{
    kelra::test::TempDir dir;
    // A SHA-256 digest is 64 hex digits, so this is well formed until a row shortens it.
    const std::string hex(64, 'a');
    // The layout is a heading with a version number, then one line per file with the size, four
    // more numbers, the digest and the path. The rows break one thing each: another version, a
    // number too few, 63 digits, a negative size. The last row is no text at all, and its length
    // is given because the string would otherwise end at its first zero byte.
    for (const std::string& text :
         {std::string("kelra-verified-files 2\n4096 1 2 3 4 ") + hex + " data/a b.pak\n",
          std::string("kelra-verified-files 1\n4096 1 2 3 ") + hex + " data/a b.pak\n",
          std::string("kelra-verified-files 1\n4096 1 2 3 4 ") + hex.substr(1) + " data/a b.pak\n",
          std::string("kelra-verified-files 1\n-4096 1 2 3 4 ") + hex + " data/a b.pak\n",
          std::string("\0\0\0", 3)}) {
        SCOPED_TRACE(text);
        dir.write("verified-files", text);
        const VerifiedFiles records(dir / "verified-files");
        EXPECT_FALSE(records.stillVerified("data/a b.pak", {4096, 1, 2, 3, 4, false}, {}));
    }
}

// Through the scan's own check: an unchanged file is taken as verified without being read (an
// old file of the system whose record names a digest it does not have is taken as it), and a
// file written since its record is read again.
TEST(VerifiedFiles, TheScanReadsAFileAgainOnlyWhenItChanged)
{
    kelra::test::TempDir dir;
    const fs::path old = "/usr/share/common-licenses/GPL-3";
    const auto oldIdentity = kelra::IdentityOf(old);
    // Fatal, since the identity is dereferenced below and a recent one would not be accepted from
    // a record.
    ASSERT_TRUE(oldIdentity && !oldIdentity->recent);
    // The size is the file's real one but the digest belongs to other bytes, so a match can come
    // only from the record and never from reading the file.
    const kelra::release::ManifestEntry claimed{"installed:GPL-3",
                                                static_cast<std::int64_t>(oldIdentity->size),
                                                kDigest};
    dir.write("game.pak", "genuine bytes");
    const kelra::release::ManifestEntry genuine{"installed:game.pak", 13,
                                                kelra::release::Sha256Of("genuine bytes")};
    auto written = *kelra::IdentityOf(dir / "game.pak");
    // The file was written a moment ago and may carry the recent flag, which would make its record
    // worthless from the start. Clearing it leaves a record that would hold if the file stayed as
    // it is.
    written.recent = false;
    {
        VerifiedFiles records(dir / "verified-files");
        records.record("GPL-3", *oldIdentity, claimed.sha256);
        records.record("game.pak", written, genuine.sha256);
        records.save();
    }
    // Both contents are 13 bytes long, so the size cannot give the change away.
    dir.write("game.pak", "planted bytes"); // the same size
    VerifiedFiles records(dir / "verified-files");
    // The item keeps a pointer to the entry, so the entry passed in must outlive the check; both
    // entries here live until the end of the test.
    auto item = [&](const fs::path& path, const kelra::release::ManifestEntry& entry,
                    const std::string& local, VerifiedFiles* verified) {
        kelra::update::FileCheckItem i;
        i.path = path;
        i.installed = &entry;
        i.verified = verified;
        // Records are looked up by this local path, which lacks the "installed:" prefix of the
        // manifest names.
        i.localPath = local;
        return i;
    };
    // The same file and entry are checked twice. With the records the claimed digest is accepted
    // unread; without them the content is hashed and does not fit.
    EXPECT_EQ(kelra::update::CheckFile(item(old, claimed, "GPL-3", &records)), FileCheck::Matches);
    EXPECT_EQ(kelra::update::CheckFile(item(old, claimed, "GPL-3", nullptr)), FileCheck::Differs);
    EXPECT_EQ(kelra::update::CheckFile(item(dir / "game.pak", genuine, "game.pak", &records)),
              FileCheck::Differs);
}

} // namespace
