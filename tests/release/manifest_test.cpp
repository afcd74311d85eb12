// The release manifest: SHA-256 and Ed25519 against published vectors, the text round trip,
// and every way a manifest must be refused.

#include "kelra/core/release/Manifest.h"

#include <gtest/gtest.h>

using namespace kelra::release;

namespace {

// Checks the release manifest code from both sides: what signing writes, verifying must read back
// unchanged, and whatever breaks the format must be refused with the right reason. The helpers
// here build fixed keys, digests and one sample manifest, which the tests sign, alter or compare.
// Ed25519 signing is deterministic, so exact signature text can be expected. Tests share only
// constants and build their own manifests, so they can run in any order.
PrivateKey KeyFromHex(std::string_view hex)
{
    PrivateKey key{};
    // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(FromHex(hex, key));
    return key;
}

// RFC 8032, section 7.1, test 1.
const PrivateKey kRfcKey =
    KeyFromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
// A second valid key, so a manifest signed with it carries a well-formed signature that kRfcKey's
// public key still refutes.
const PrivateKey kOtherKey =
    KeyFromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");

// Repeats one byte through the whole digest; it hashes nothing. Digest('a') reads as "61" repeated
// in hex, unlike the 64 letters 'a' used in the hand-written bodies below, which stand for bytes
// of 0xaa. The cast keeps '\xff' at 255 where char is signed.
Sha256Digest Digest(char fill)
{
    Sha256Digest d{};
    d.fill(static_cast<std::uint8_t>(fill));
    return d;
}

// The entries are deliberately out of path order ("inc/files.ini" before "data/..."), and cover a
// size beyond 32 bits (5 << 32 is 21474836480), a path with spaces and a non-ASCII letter, and an
// empty file. The refusal test searches the signed text for "sequence 42" and "1234", so those
// values must change together with it.
Manifest Sample()
{
    Manifest m;
    m.sequence = 42;
    m.entries = {{"update/vardo_2.0.0.1/inc/files.ini", 1234, Digest('a')},
                 {"update/vardo_2.0.0.1/data/café map 01.zul", std::int64_t{5} << 32, Digest('b')},
                 {"update/vardo_2.0.0.1/inc/folders.ini", 0, Digest('c')}};
    return m;
}

} // namespace

TEST(Sha256, KnownDigestsWhateverTheChunking)
{
    EXPECT_EQ(ToHex(Sha256Of("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ToHex(Sha256Of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string million(1000000, 'a');
    Sha256Accumulator sha;
    // Steps grow as 1, 4, 13, 40, 121 and so on, so chunks start and end at varied places within
    // SHA-256's 64-byte blocks. The offset advances by the old step before the step grows. The
    // thirteenth chunk would be 797161 bytes and is clipped to the 601426 that remain.
    for (std::size_t at = 0, step = 1; at < million.size(); at += step, step = step * 3 + 1)
        sha.update(std::as_bytes(std::span(million).subspan(at, std::min(step, million.size() - at))));
    EXPECT_EQ(ToHex(sha.value()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(sha.value(), Sha256Of(million)); // reading the value does not disturb it
}

TEST(Signing, MatchesThePublishedEd25519Vector)
{
    EXPECT_EQ(PublicKeyText(PublicKeyOf(kRfcKey)),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // With an empty body the result is the signature line alone. It equals the vector for an empty
    // message, so nothing besides the body is signed.
    EXPECT_EQ(SignBody("", kRfcKey),
              "signature e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590"
              "a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b\n");
}

TEST(Manifest, RoundTripsThroughSignatureAndText)
{
    struct Case
    {
        const char* name;
        Manifest manifest;
    };
    Manifest empty;
    Manifest big;
    big.sequence = UINT64_MAX;
    // The double and trailing spaces show that the path is the rest of the line, not a
    // space-separated word to be trimmed.
    big.entries = {{"a b  c ", INT64_MAX, Digest('\xff')}};
    Manifest expiring = Sample();
    expiring.expires = 1893456000; // 2030-01-01
    Manifest latest;
    latest.expires = INT64_MAX;
    for (const auto& c : std::vector<Case>{{"sample", Sample()}, {"no entries", empty},
                                          {"extremes", big}, {"with an expiry", expiring},
                                          {"the latest expiry", latest}}) {
        SCOPED_TRACE(c.name);
        const std::string text = SignManifest(c.manifest, kRfcKey);
        Manifest expected = c.manifest;
        // Verifying returns entries in path order whatever order they were signed in, so the
        // expected manifest is sorted before comparing.
        std::sort(expected.entries.begin(), expected.entries.end(),
                  [](const auto& a, const auto& b) { return a.path < b.path; });
        EXPECT_EQ(VerifyManifest(text, PublicKeyOf(kRfcKey)), expected);
    }
    const auto m = VerifyManifest(SignManifest(Sample(), kRfcKey), PublicKeyOf(kRfcKey));
    ASSERT_NE(m.find("update/vardo_2.0.0.1/data/café map 01.zul"), nullptr);
    EXPECT_EQ(m.find("update/vardo_2.0.0.1/data/café map 01.zul")->size, std::int64_t{5} << 32);
    // A lookup needs the full path: "inc/files" is only a prefix of "inc/files.ini" and finds
    // nothing.
    EXPECT_EQ(m.find("update/vardo_2.0.0.1/inc/files"), nullptr);
}

TEST(Manifest, RefusesWhatWasNotSignedByTheKeyOrCannotBeRead)
{
    const std::string good = SignManifest(Sample(), kRfcKey);
    const std::string body = FormatManifestBody(Sample());
    // Edits the first match in the signed text and leaves the signature line as it was. The text
    // searched for must occur, or std::string::replace throws on npos. The line break before "1234
    // " ties the match to the start of an entry.
    const auto replace = [&](std::string from, std::string to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case
    {
        const char* name;
        std::string text;
        std::string reason; // part of the error message
    };
    const std::vector<Case> cases = {
        {"signed by another key", SignManifest(Sample(), kOtherKey), "does not match"},
        {"a size changed", replace("\n1234 ", "\n1235 "), "does not match"},
        {"a line added after signing", replace("sequence 42\n", "sequence 42\n1 " +
                                                   std::string(64, 'a') + " x\n"),
         "does not match"},
        {"the sequence lowered", replace("sequence 42", "sequence 41"), "does not match"},
        {"no signature at all", body, "not signed"},
        {"empty", "", "not signed"},
        {"a line after the signature", good + "0 " + std::string(64, '0') + " extra\n",
         "not signed"},
        {"signature cut short", good.substr(0, good.size() - 3) + "\n", "not readable"},
        {"no final line end", good.substr(0, good.size() - 1), "not signed"},
        {"signed but a future version", SignBody("kelra-release-manifest 2\nsequence 1\n", kRfcKey),
         "version"},
        {"signed but no sequence", SignBody("kelra-release-manifest 1\n", kRfcKey), "sequence"},
        {"signed but an expiry of 0",
         SignBody("kelra-release-manifest 1\nsequence 1\nexpires 0\n", kRfcKey), "expiry"},
        {"signed but an expiry that is no number",
         SignBody("kelra-release-manifest 1\nsequence 1\nexpires soon\n", kRfcKey), "expiry"},
        {"signed but the expiry after an entry",
         SignBody("kelra-release-manifest 1\nsequence 1\n1 " + std::string(64, 'a') +
                      " f\nexpires 5\n",
                  kRfcKey),
         "line 4"},
        {"signed but a negative size",
         SignBody("kelra-release-manifest 1\nsequence 1\n-1 " + std::string(64, 'a') + " f\n",
                  kRfcKey),
         "line 3"},
        {"signed but a short digest",
         SignBody("kelra-release-manifest 1\nsequence 1\n1 abc f\n", kRfcKey), "line 3"},
        {"signed but a path named twice",
         SignBody("kelra-release-manifest 1\nsequence 1\n1 " + std::string(64, 'a') + " f\n1 " +
                      std::string(64, 'b') + " f\n",
                  kRfcKey),
         "line 4"},
        {"signed but a control character in a path",
         SignBody("kelra-release-manifest 1\nsequence 1\n1 " + std::string(64, 'a') + " f\tg\n",
                  kRfcKey),
         "line 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand because both the message and the fault are checked; any other exception
        // type escapes and fails the test.
        try {
            VerifyManifest(c.text, PublicKeyOf(kRfcKey));
            ADD_FAILURE() << "accepted";
        } catch (const ManifestError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            // The reason a caller acts on: no signature, a signature the key refutes, or a
            // signed text that cannot be read.
            const std::string reason = c.reason;
            const ManifestFault fault = reason == "not signed" ? ManifestFault::NotSigned
                                        : reason == "does not match" || reason == "not readable"
                                            ? ManifestFault::BadSignature
                                            : ManifestFault::Unreadable;
            EXPECT_EQ(e.fault(), fault);
        }
    }
}

// What a URL is called in the manifest: the same for the publisher, which writes the URL, and
// the launcher, which fetches it.
TEST(Manifest, PathOfAUrl)
{
    // The query and fragment are cut off and escapes decoded, so "a%2fb" becomes "a/b". An empty
    // result means no usable path: another scheme, no scheme, a broken escape, or a control
    // character, whether raw or decoded from "%0A". A slash inside the query does not begin a
    // path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/update/vardo_2.0.0.1/inc/files.ini?v=01022026101112",
         "update/vardo_2.0.0.1/inc/files.ini"},
        {"HTTPS://cdn.example.com:8443/game/update/x.zul#part", "game/update/x.zul"},
        {"http://h/update/caf%C3%A9%20map%2001.zul", "update/caf\xc3\xa9 map 01.zul"},
        {"http://h/a%2fb", "a/b"},
        {"http://h/", ""},
        {"http://h", ""},
        {"http://h?x=/a", ""},
        {"ftp://h/a", ""},
        {"h/a", ""},
        {"http://h/a%0Ab", ""},
        {"http://h/a%zzb", ""},
        {"http://h/a%4", ""},
        {"http://h/a\tb", ""},
    };
    for (const auto& [url, path] : cases)
        EXPECT_EQ(ManifestPathOfUrl(url), path) << url;
}

TEST(Manifest, RefusesToWriteEntriesItCouldNotReadBack)
{
    for (const auto& entries : std::vector<std::vector<ManifestEntry>>{
             {{"", 1, Digest('a')}},
             {{"a\nb", 1, Digest('a')}},
             {{"a", -1, Digest('a')}},
             {{"a", 1, Digest('a')}, {"a", 2, Digest('b')}}}) {
        // The sequence keeps its default, which the round trip above accepts, so the entries alone
        // cause the refusal.
        Manifest m;
        m.entries = entries;
        EXPECT_THROW(FormatManifestBody(m), ManifestError) << entries.front().path;
    }
}

TEST(Keys, TextFormsRoundTripAndRefuseAnythingElse)
{
    EXPECT_EQ(ParsePrivateKeyFile(PrivateKeyFileText(kRfcKey)), kRfcKey);
    EXPECT_EQ(ParsePrivateKeyFile(PrivateKeyFileText(kRfcKey) + "\r\n"), kRfcKey);
    PublicKey pub{};
    EXPECT_TRUE(ParsePublicKey(PublicKeyText(PublicKeyOf(kOtherKey)), pub));
    EXPECT_EQ(pub, PublicKeyOf(kOtherKey));
    const std::string hex(64, 'a');
    // Lengths of 0, 63 and 65, then two texts of the right length whose first character is no hex
    // digit, so neither a length check nor a digit check alone would pass.
    for (const std::string& bad : {std::string(""), hex.substr(1), hex + "a", "g" + hex.substr(1),
                                  " " + hex.substr(1)}) {
        EXPECT_FALSE(ParsePublicKey(bad, pub)) << bad;
        EXPECT_THROW(ParsePrivateKeyFile("kelra-release-private-key " + bad), ManifestError)
            << bad;
    }
    // The digits are valid here; what is refused is a private key without its leading label.
    EXPECT_THROW(ParsePrivateKeyFile(hex), ManifestError);
}
