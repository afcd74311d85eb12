/*
 * Decides whether a signed release may be used and holds the lists to it. acceptManifest fetches
 * the manifest, verifies it against the key and compares it with the state file, which carries the
 * accepted sequence, manifest digest and key from run to run. entryFor, find and fetchList then
 * read m_manifest, so acceptManifest must have succeeded before them. A refusal is ReleaseRefused
 * with a text from release_lines, a close during a transfer is StopRequested, and a list transfer
 * that merely failed is HttpError.
 */
#include "kelra/core/update/SignedRelease.h"

#include "kelra/common/AtomicFile.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/common/Workers.h"
#include "kelra/core/update/FileSinks.h"
#include "kelra/core/update/ReleaseSinks.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <system_error>
#include <vector>

namespace kelra::update {

namespace fs = std::filesystem;

namespace release_lines {

namespace {
std::string line(std::string_view text)
{
    return std::string(kReleaseLinePrefix) + std::string(text);
}
} // namespace

std::string KeyUnreadable()
{
    return line("the ReleasePublicKey setting is not a public key (64 hex digits)");
}
std::string ManifestMissing()
{
    return line("release.manifest could not be fetched");
}
std::string ManifestNotSigned()
{
    return line("release.manifest is not signed");
}
std::string ManifestBadSignature()
{
    return line("release.manifest is not signed by the release key");
}
std::string ManifestUnreadable(std::string_view why)
{
    return line("release.manifest cannot be read: " + std::string(why));
}
std::string Replayed(std::uint64_t offered, std::uint64_t accepted)
{
    return line("release.manifest is an older release (sequence " + std::to_string(offered) +
                ") than this machine accepted (sequence " + std::to_string(accepted) + ")");
}
std::string StateUnreadable(const fs::path& file)
{
    return line("the accepted release sequence cannot be read: " + PathToUtf8(file));
}
std::string StateUnwritable(const fs::path& file)
{
    return line("the accepted release sequence cannot be stored: " + PathToUtf8(file));
}
std::string UnknownFile(std::string_view urlOrPath)
{
    return line("not in the release manifest: " + std::string(urlOrPath));
}
std::string TooLong(std::string_view path, std::int64_t size)
{
    return line("longer than the release manifest's " + std::to_string(size) +
                " bytes: " + std::string(path));
}
std::string TooShort(std::string_view path, std::int64_t size)
{
    return line("shorter than the release manifest's " + std::to_string(size) +
                " bytes: " + std::string(path));
}
std::string WrongDigest(std::string_view path)
{
    return line("SHA-256 differs from the release manifest's: " + std::string(path));
}
std::string LauncherUnverified(std::string_view saveName)
{
    return line("the new launcher does not match the release manifest, not handed over: " +
                std::string(saveName));
}

// Separate from Replayed because the numbers are equal here: what differs is the digest of the
// manifest text.
std::string SameSequenceOtherManifest(std::uint64_t sequence)
{
    return line("release.manifest has the sequence this machine accepted (" +
                std::to_string(sequence) + ") but is not the manifest it accepted");
}

std::string Expired(std::int64_t expires)
{
    return line("release.manifest expired (at " + std::to_string(expires) +
                " seconds since 1970 UTC); publish the release again");
}

std::string Inactive()
{
    return line("active.ini does not read 1: nothing is updated this run");
}

} // namespace release_lines

namespace {

// StoreAcceptedRelease writes these prefixes and ReadAcceptedRelease demands them, trailing space
// included. Changing one makes the state files already on disk unreadable, and each of them would
// then be refused.
constexpr std::string_view kStateHeader = "sequence ";
constexpr std::string_view kStateManifest = "manifest ";
constexpr std::string_view kStateKey = "key ";

// Transfer events of a list: nothing to show, only the close to notice.
class QuietEvents : public TransferEvents
{
public:
    // Keeps a reference, not a copy, so the function must outlive this object. In fetchRaw it is
    // the member m_stopRequested.
    explicit QuietEvents(const std::function<bool()>& stop) : m_stop(stop) {}
    void workBegin(std::int64_t) override {}
    void work(std::int64_t) override
    {
        // An empty function means that nobody can ask for a stop. Otherwise the throw out of this
        // callback is what breaks off the transfer.
        if (m_stop && m_stop())
            throw StopRequested();
    }
    void workEnd() override {}

private:
    const std::function<bool()>& m_stop;
};

} // namespace

// A missing file means that nothing was accepted yet and gives the default record. A file that
// exists but cannot be read or parsed is refused instead, because taking it for a missing one
// would drop the protection against older releases.
AcceptedRelease ReadAcceptedRelease(const fs::path& file)
{
    std::error_code ec;
    // If the test itself fails, ec is set and the read below goes on, so a file that cannot be
    // reached ends in a refusal and does not pass for a missing one.
    if (!fs::exists(file, ec) && !ec)
        return {};
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators work on the buffer and leave the stream's flags alone; a failed open shows
    // here as a failed stream that is not at its end.
    if (!in.eof() && !in)
        throw ReleaseRefused(release_lines::StateUnreadable(file));
    // "sequence <n>\n", then "manifest <64 hex digits>\n" unless an older launcher wrote it.
    std::string_view view = text;
    const auto firstEnd = view.find('\n');
    if (!view.starts_with(kStateHeader) || firstEnd == std::string_view::npos)
        throw ReleaseRefused(release_lines::StateUnreadable(file));
    const std::string_view number = view.substr(kStateHeader.size(), firstEnd - kStateHeader.size());
    AcceptedRelease accepted;
    const auto [end, err] =
        std::from_chars(number.data(), number.data() + number.size(), accepted.sequence);
    // The number must fill the line up to its end: "sequence 12x" parses as 12 but stops at the x
    // and is refused. A number too large for the field comes back as an error.
    if (err != std::errc() || end != number.data() + number.size() || number.empty())
        throw ReleaseRefused(release_lines::StateUnreadable(file));
    view.remove_prefix(firstEnd + 1);
    // Then "manifest <64 hex digits>\n" and "key <64 hex digits>\n", each unless an older
    // launcher wrote the file.
    const auto hexLine = [&](std::string_view prefix, std::span<std::uint8_t> out) {
        // view starts at the line to be read, since each line is removed once parsed. A last line
        // without its newline counts as cut off and is refused.
        const auto lineEnd = view.find('\n');
        if (!view.starts_with(prefix) || lineEnd == std::string_view::npos ||
            !release::FromHex(view.substr(prefix.size(), lineEnd - prefix.size()), out))
            throw ReleaseRefused(release_lines::StateUnreadable(file));
        view.remove_prefix(lineEnd + 1);
    };
    if (!view.empty()) {
        release::Sha256Digest digest{};
        hexLine(kStateManifest, digest);
        accepted.manifest = digest;
    }
    // A key is looked for only after a manifest line. A key line directly after the sequence fails
    // on the manifest prefix above.
    if (!view.empty()) {
        release::PublicKey key{};
        hexLine(kStateKey, key);
        accepted.key = key;
    }
    // Whatever follows the key line, even one blank line, makes the file unreadable.
    if (!view.empty())
        throw ReleaseRefused(release_lines::StateUnreadable(file));
    return accepted;
}

std::uint64_t ReadAcceptedSequence(const fs::path& file)
{
    return ReadAcceptedRelease(file).sequence;
}

// Writes the lines in the order ReadAcceptedRelease expects. A failure of the folder or of the
// file becomes a refusal, so acceptManifest does not succeed with a sequence it could not store.
void StoreAcceptedRelease(const fs::path& file, const AcceptedRelease& release)
{
    std::string text = std::string(kStateHeader) + std::to_string(release.sequence) + "\n";
    if (release.manifest)
        text += std::string(kStateManifest) + release::ToHex(*release.manifest) + "\n";
    // A key without a manifest is left out, because the reader would refuse that file.
    if (release.manifest && release.key)
        text += std::string(kStateKey) + release::ToHex(*release.key) + "\n";
    try {
        fs::create_directories(file.parent_path());
        WriteFileAtomically(file, text);
    } catch (const std::exception&) {
        throw ReleaseRefused(release_lines::StateUnwritable(file));
    }
}

// Writes the short form: a manifest digest and key already in the file are lost until
// acceptManifest stores a release again.
void StoreAcceptedSequence(const fs::path& file, std::uint64_t sequence)
{
    StoreAcceptedRelease(file, {sequence, std::nullopt, std::nullopt});
}

SignedRelease::SignedRelease(HttpClient& http, ListRequestSettings lists,
                             const release::PublicKey& key, fs::path stateFile,
                             std::function<bool()> stopRequested)
    : m_http(http), m_lists(std::move(lists)), m_key(key), m_stateFile(std::move(stateFile)),
      m_stopRequested(std::move(stopRequested))
{}

// Downloads a body into memory under a byte limit, without decoding it. tooLong is written only
// when the download throws, so callers set it to false first.
std::string SignedRelease::fetchRaw(const std::string& url, std::int64_t limit, bool& tooLong) const
{
    StringSink body;
    SinkChain chain(body);
    const SizeLimitSink& size = chain.add<SizeLimitSink>(limit);
    QuietEvents events(m_stopRequested);
    try {
        m_http.download(url, ListRequestHeaders(m_lists.sendBrowserUserAgent), chain.head(),
                        events);
    } catch (const std::exception&) {
        tooLong = size.exceeded();
        // A close may leave the client as some other exception. Asking again turns it into
        // StopRequested, which the callers pass on before their general handlers can report a
        // failed transfer.
        if (m_stopRequested && m_stopRequested())
            throw StopRequested();
        throw;
    }
    return body.bytes();
}

// The order of the checks matters: expiry and sequence mean something only once the signature
// holds, and the state file is written last, after every check has passed. m_manifest is assigned
// before the expiry and sequence checks, so after a refusal it may hold the refused release and
// must not be used.
void SignedRelease::acceptManifest(bool store)
{
    const std::string url =
        ListUrl(m_lists.updateBaseUrl, release::kManifestFileName, m_lists.requestStamp);
    std::string text;
    try {
        // The flag is not looked at here: a manifest over the limit gets the same line as one that
        // could not be fetched.
        bool tooLong = false;
        text = fetchRaw(url, kManifestSizeLimit, tooLong);
    } catch (const StopRequested&) {
        throw;
    } catch (const std::exception&) {
        throw ReleaseRefused(release_lines::ManifestMissing());
    }
    try {
        m_manifest = release::VerifyManifest(text, m_key);
    } catch (const release::ManifestError& e) {
        switch (e.fault()) {
        case release::ManifestFault::NotSigned:
            throw ReleaseRefused(release_lines::ManifestNotSigned());
        case release::ManifestFault::BadSignature:
            throw ReleaseRefused(release_lines::ManifestBadSignature());
        // Leaves the switch for the throw below, which alone carries the parser's own words.
        case release::ManifestFault::Unreadable:
            break;
        }
        throw ReleaseRefused(release_lines::ManifestUnreadable(e.what()));
    }
    // Refused from its expiry on, so a server cannot keep a release (and its faults) alive by
    // serving it unchanged for ever.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // An expiry of 0 or less means that the manifest does not expire.
    if (m_manifest.expires > 0 && now >= m_manifest.expires)
        throw ReleaseRefused(release_lines::Expired(m_manifest.expires));
    // A release of the accepted sequence is that release again, or a second one signed with
    // the same number (a leaked key, a publication run twice): only the first is taken.
    AcceptedRelease accepted = ReadAcceptedRelease(m_stateFile);
    // A state file without a key line keeps its sequence in force, whichever key m_key is.
    if (accepted.key && *accepted.key != m_key)
        accepted = {}; // another key's release: its number says nothing of this key's
    // Taken over the whole fetched text, so manifests that differ in a single byte count as
    // different ones even with equal entries.
    const release::Sha256Digest digest = release::Sha256Of(text);
    // With 7 accepted, 6 is refused here, 7 passes only with the stored digest or when none is
    // stored, and 8 passes and becomes the new mark.
    if (m_manifest.sequence < accepted.sequence)
        throw ReleaseRefused(release_lines::Replayed(m_manifest.sequence, accepted.sequence));
    if (m_manifest.sequence == accepted.sequence && accepted.manifest && *accepted.manifest != digest)
        throw ReleaseRefused(release_lines::SameSequenceOtherManifest(m_manifest.sequence));
    // An equal sequence is written again only to add a digest or key the file lacks. After a
    // change of key the record was emptied above, so the new key's release replaces it. With store
    // false the file stays as it is.
    if (store && (m_manifest.sequence > accepted.sequence || !accepted.manifest || !accepted.key))
        StoreAcceptedRelease(m_stateFile, {m_manifest.sequence, digest, m_key});
}

// The entry is looked up before the transfer: an unlisted name is refused without a request, and
// the entry's size becomes the limit for the body.
std::string SignedRelease::fetchList(std::string_view listName) const
{
    const std::string url = ListUrl(m_lists.updateBaseUrl, listName, m_lists.requestStamp);
    const release::ManifestEntry& entry = entryFor(url);
    bool tooLong = false;
    std::string raw;
    try {
        raw = fetchRaw(url, entry.size, tooLong);
    } catch (const StopRequested&) {
        throw;
    } catch (const std::exception& e) {
        if (tooLong)
            throw ReleaseRefused(release_lines::TooLong(entry.path, entry.size));
        // Not a refusal: the transfer broke off for a reason other than length, which says nothing
        // against the release.
        throw HttpError(e.what());
    }
    if (static_cast<std::int64_t>(raw.size()) != entry.size)
        throw ReleaseRefused(release_lines::TooShort(entry.path, entry.size));
    // The digest is of the bytes as the server sent them; decoding comes after.
    if (release::Sha256Of(raw) != entry.sha256)
        throw ReleaseRefused(release_lines::WrongDigest(entry.path));
    return DecodeBody(raw);
}

// The pointer leads into m_manifest.entries and holds only until acceptManifest assigns the
// manifest anew.
const release::ManifestEntry* SignedRelease::find(std::string_view path) const
{
    // A checked manifest is sorted by path (its parser refuses any other order).
    const auto& entries = m_manifest.entries;
    const auto it = std::lower_bound(
        entries.begin(), entries.end(), path,
        [](const release::ManifestEntry& e, std::string_view p) { return e.path < p; });
    // lower_bound gives the first entry not below path, which need not be equal: among a.txt and
    // c.txt, a search for b.txt lands on c.txt and must give null.
    if (path.empty() || it == entries.end() || it->path != path)
        return nullptr;
    return &*it;
}

const release::ManifestEntry& SignedRelease::entryFor(std::string_view url) const
{
    const std::string path = release::ManifestPathOfUrl(url);
    const auto* entry = find(path);
    // With an empty path the line names the url, so that the log still shows what was refused.
    if (!entry)
        throw ReleaseRefused(release_lines::UnknownFile(path.empty() ? url : path));
    return *entry;
}

// Compares the size first, since that needs no reading, and hashes only a file of the right
// length. A file that is missing, is not a regular file or cannot be read counts as not matching,
// without an exception.
bool FileMatchesEntry(const fs::path& file, const release::ManifestEntry& entry)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) ||
        fs::file_size(file, ec) != static_cast<std::uintmax_t>(entry.size) || ec)
        return false;
    try {
        const auto digest = release::FileSha256(file);
        // The size is compared once more because the file may have changed between the first look
        // and the hashing.
        return digest.size == entry.size && digest.sha256 == entry.sha256;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kelra::update
