// A signed release's checks below the engine: a download's bytes against its manifest entry
// while they stream, a list's raw bytes before they are decoded, and the sequence kept on the
// machine.

#include "UpdateFakes.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ServerLists.h"
#include "kelra/core/update/DownloadChain.h"
#include "kelra/core/update/SignedRelease.h"
#include "kelra/test/ForgeCrc.h"
#include "kelra/test/TempDir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <limits>

namespace {

namespace fs = std::filesystem;
using namespace kelra;
using namespace kelra::update;
using kelra::test::FakeHttp;
using kelra::test::TempDir;

const std::string kBase = "http://updates.test";
const std::string kUrl = kBase + "/update/vardo_2.0.0.1/files/data/map%201.bin";

class NoEvents : public FetchEvents
{
public:
    void workBegin(std::int64_t) override {}
    void work(std::int64_t) override {}
    void workEnd() override {}
};

release::ManifestEntry EntryOf(const std::string& path, const std::string& body)
{
    return {path, static_cast<std::int64_t>(body.size()), release::Sha256Of(body)};
}

std::string CrcOf(const std::string& bytes)
{
    return CrcText(~CRC32Update(0xFFFFFFFFu, bytes.data(), bytes.size()));
}

release::PrivateKey Key(std::uint8_t fill)
{
    release::PrivateKey key{};
    key.fill(fill);
    return key;
}

// Each verdict of a download against its entry, and what reached the disk: never a byte past
// the entry's size, whatever the server sends.
TEST(SignedDownload, BytesAreCheckedAgainstTheEntryWhileTheyStream)
{
    const std::string published = "the published map, version two";
    const std::string forged =
        kelra::test::ForgeSameCrc(published, "the FORGED map, version two!..");
    ASSERT_EQ(CrcOf(forged), CrcOf(published));
    ASSERT_EQ(forged.size(), published.size());
    struct Case
    {
        const char* name;
        std::string body;
        std::int64_t failAfter;
        bool signedItem;
        ReleaseVerdict verdict;
        bool matchesCatalogue;
        std::string onDisk; // what the transfer left in the staged file
    };
    const std::string longer = published + " and more";
    const std::vector<Case> cases = {
        {"the published bytes", published, -1, true, ReleaseVerdict::Matches, true, published},
        {"same CRC, other bytes", forged, -1, true, ReleaseVerdict::WrongDigest, false, forged},
        {"same CRC, unsigned", forged, -1, false, ReleaseVerdict::Unsigned, true, forged},
        {"longer than the entry", longer, -1, true, ReleaseVerdict::TooLong, false,
         published.substr(0, 28)},
        {"shorter than the entry", published.substr(0, 20), -1, true, ReleaseVerdict::TooShort,
         false, published.substr(0, 20)},
        {"a broken transfer", published, 8, true, ReleaseVerdict::Incomplete, false,
         published.substr(0, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeHttp http;
        http.answers[kUrl] = FakeHttp::Answer{c.body, false, -1, 4, c.failAfter};
        DownloadItem item{kUrl, "data/map 1.bin", CrcOf(published)};
        if (c.signedItem)
            item.manifestEntry = EntryOf("update/vardo_2.0.0.1/files/data/map 1.bin", published);
        StagedFile staged(dir / "part", dir / "target");
        NoEvents events;
        const FetchResult fetched = FetchItem(http, item, staged, events);
        EXPECT_EQ(CheckAgainstRelease(item, fetched), c.verdict);
        EXPECT_EQ(MatchesCatalogue(item, fetched), c.matchesCatalogue);
        EXPECT_EQ(dir.read("part"), c.onDisk);
    }
}

TEST(SignedRelease, ListsAreCheckedAsReceivedAndDecodedAfter)
{
    const std::string stamp = "01022026101112";
    const std::string filesBody = "http://x/a|Caf\xe9.txt|a=1\r\n"; // Windows-1252, as sent
    const std::string listPath = "update/vardo_2.0.0.1/inc/files.ini";
    const auto serve = [&](FakeHttp& http, const release::Manifest& m,
                           const release::PrivateKey& k) {
        http.answer(kBase + "/update/vardo_2.0.0.1/inc/release.manifest",
                    release::SignManifest(m, k));
        http.answer(kBase + "/update/vardo_2.0.0.1/inc/files.ini", filesBody);
    };
    release::Manifest manifest;
    manifest.sequence = 3;
    manifest.entries = {EntryOf(listPath, filesBody)};
    TempDir dir;
    const fs::path state = dir / "launcher/accepted-release";

    FakeHttp http;
    serve(http, manifest, Key(1));
    SignedRelease good(http, {kBase, stamp, true}, release::PublicKeyOf(Key(1)), state);
    good.acceptManifest();
    EXPECT_EQ(good.fetchList("files.ini"), "http://x/a|Caf\xc3\xa9.txt|a=1\r\n");
    EXPECT_EQ(ReadAcceptedSequence(state), 3u);
    // Fetched as lists are: the stamp and the no-cache headers.
    EXPECT_EQ(http.requests.back().url, ListUrl(kBase, "files.ini", stamp));
    EXPECT_EQ(http.requests.back().headers, ListRequestHeaders(true));

    struct Case
    {
        const char* name;
        std::string body;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"the same text in UTF-8", "http://x/a|Caf\xc3\xa9.txt|a=1\r\n",
         release_lines::TooLong(listPath, static_cast<std::int64_t>(filesBody.size()))},
        {"a line end dropped", filesBody.substr(0, filesBody.size() - 2),
         release_lines::TooShort(listPath, static_cast<std::int64_t>(filesBody.size()))},
        {"a CRC changed", "http://x/a|Caf\xe9.txt|a=2\r\n", release_lines::WrongDigest(listPath)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http.answer(kBase + "/update/vardo_2.0.0.1/inc/files.ini", c.body);
        try {
            good.fetchList("files.ini");
            ADD_FAILURE() << "accepted";
        } catch (const ReleaseRefused& e) {
            EXPECT_EQ(e.what(), c.line);
        }
    }
    try {
        good.fetchList("folders.ini");
        ADD_FAILURE() << "accepted";
    } catch (const ReleaseRefused& e) {
        EXPECT_EQ(e.what(), release_lines::UnknownFile("update/vardo_2.0.0.1/inc/folders.ini"));
    }
    EXPECT_THROW(good.entryFor("ftp://x/update/vardo_2.0.0.1/inc/files.ini"), ReleaseRefused);
    EXPECT_EQ(good.entryFor("https://cdn.test/" + listPath).path, listPath);
}

// Each manifest refusal has its own line; the stored sequence only ever rises, and a manifest
// of the accepted sequence is taken only when it is the manifest accepted (a state file an
// older launcher wrote, without the manifest's digest, takes the first it meets).
TEST(SignedRelease, ManifestRefusalsAndTheAcceptedSequence)
{
    TempDir dir;
    const fs::path state = dir / "launcher/accepted-release";
    StoreAcceptedSequence(state, 7);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const auto signedWith = [](std::uint64_t sequence, std::uint8_t key, std::int64_t size = -1,
                               std::int64_t expires = 0) {
        release::Manifest m;
        m.sequence = sequence;
        m.expires = expires;
        if (size >= 0)
            m.entries.push_back({"update/vardo_2.0.0.1/inc/files.ini", size, {}});
        return release::SignManifest(m, Key(key));
    };
    struct Case
    {
        const char* name;
        std::optional<std::string> served; // nullopt: 404
        std::string line;                  // empty: accepted
        std::uint64_t storedAfter;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, release_lines::ManifestMissing(), 7},
        {"not signed", release::FormatManifestBody({8, 0, {}}), release_lines::ManifestNotSigned(), 7},
        {"signed by another key", signedWith(8, 2), release_lines::ManifestBadSignature(), 7},
        {"an older release", signedWith(6, 1), release_lines::Replayed(6, 7), 7},
        {"the same release", signedWith(7, 1), "", 7},
        {"another manifest of the same sequence", signedWith(7, 1, 10),
         release_lines::SameSequenceOtherManifest(7), 7},
        {"the same release again", signedWith(7, 1), "", 7},
        {"a newer release", signedWith(9, 1, 5), "", 9},
        {"the older one again", signedWith(8, 1), release_lines::Replayed(8, 9), 9},
        {"the newer release again", signedWith(9, 1, 5), "", 9},
        {"the newer sequence with another manifest", signedWith(9, 1, 6),
         release_lines::SameSequenceOtherManifest(9), 9},
        // Refused from its expiry on, whatever its sequence.
        {"an expired release", signedWith(10, 1, -1, now - 1), release_lines::Expired(now - 1), 9},
        {"a release that expires later", signedWith(10, 1, -1, now + 3600), "", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttp http;
        if (c.served)
            http.answer(kBase + "/update/vardo_2.0.0.1/inc/release.manifest", *c.served);
        SignedRelease release(http, {kBase, "01022026101112", true}, release::PublicKeyOf(Key(1)),
                              state);
        std::string line;
        try {
            release.acceptManifest();
        } catch (const ReleaseRefused& e) {
            line = e.what();
        }
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(ReadAcceptedSequence(state), c.storedAfter);
    }
}

// A sequence counts only for the key that signed it: a key that leaked and was replaced cannot
// hold back the new key's releases by having pushed the number to the last there is. A file
// that names no key (an older launcher's) counts for the key set.
TEST(SignedRelease, AnAcceptedSequenceCountsOnlyForTheKeyThatSignedIt)
{
    TempDir dir;
    const fs::path state = dir / "launcher/accepted-release";
    const auto accept = [&](std::uint64_t sequence, std::uint8_t signer, std::uint8_t trusted) {
        release::Manifest m;
        m.sequence = sequence;
        FakeHttp http;
        http.answer(kBase + "/update/vardo_2.0.0.1/inc/release.manifest",
                    release::SignManifest(m, Key(signer)));
        SignedRelease release(http, {kBase, "01022026101112", true},
                              release::PublicKeyOf(Key(trusted)), state);
        try {
            release.acceptManifest();
        } catch (const ReleaseRefused& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(accept(last, 2, 2), ""); // the old key, leaked: the last number
    EXPECT_EQ(accept(5, 1, 2), release_lines::ManifestBadSignature());
    EXPECT_EQ(accept(5, 1, 1), ""); // the settings now trust the new key
    EXPECT_EQ(ReadAcceptedRelease(state).sequence, 5u);
    EXPECT_EQ(ReadAcceptedRelease(state).key, release::PublicKeyOf(Key(1)));
    EXPECT_EQ(accept(4, 1, 1), release_lines::Replayed(4, 5));

    StoreAcceptedSequence(state, 9); // as an older launcher left it
    EXPECT_EQ(accept(5, 1, 1), release_lines::Replayed(5, 9));
    EXPECT_EQ(accept(9, 1, 1), "");
    EXPECT_EQ(ReadAcceptedRelease(state).key, release::PublicKeyOf(Key(1)));
}

TEST(SignedRelease, StoredSequenceThatCannotBeReadRefusesTheRun)
{
    TempDir dir;
    EXPECT_EQ(ReadAcceptedSequence(dir / "launcher/accepted-release"), 0u); // none yet
    for (const std::string& text : std::vector<std::string>{
             "", "sequence \n", "sequence 12", "sequence -1\n", "sequence 1x\n", "12\n",
          "sequence 12\nmanifest 00\n", "sequence 12\nmanifest " + std::string(64, '0'),
          "sequence 12\nsequence 13\n",
          "sequence 12\nmanifest " + std::string(64, '0') + "\nkey 00\n",
          "sequence 12\nmanifest " + std::string(64, '0') + "\nkey " + std::string(64, '0') +
              "\nmore\n"}) {
        SCOPED_TRACE(text);
        dir.write("launcher/accepted-release", text);
        EXPECT_THROW(ReadAcceptedSequence(dir / "launcher/accepted-release"), ReleaseRefused);
    }
    // A file where the folder belongs: the sequence cannot be stored.
    dir.write("blocked", "x");
    EXPECT_THROW(StoreAcceptedSequence(dir / "blocked/accepted-release", 3), ReleaseRefused);
}

} // namespace
