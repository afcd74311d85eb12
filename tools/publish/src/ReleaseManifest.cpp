/*
 * Makes, signs and reads back the manifest that lists the files of a release with their sizes and
 * SHA-256 digests. writeManifest hashes the signed lists, the downloads, the game files and the
 * launcher, settles the sequence number, signs the result and stores it in the staging folder's
 * inc, so all of those must be in place before it runs. verifyManifest then expects the sequence
 * that writeManifest returned. Each step that needs the private key loads it anew through loadKey
 * into a HeldKey of its own.
 */
#include "PublishSteps.h"
#include "kelra/common/ServerLists.h"
#include "kelra/core/release/Manifest.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <span>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The signed release manifest and the release keys. The private key is read only to sign and
// is wiped from memory after; no message of the publisher ever holds a byte of it.

namespace kelra::publish {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// The lists the launcher checks against the manifest before it trusts them.
constexpr const char* kSignedLists[] = {"zullauncher.ini", "folders.ini", "files.ini",
                                        "current_version.ini"};

// The private key, wiped when its holder goes.
struct HeldKey
{
    release::PrivateKey key{};
    ~HeldKey()
    {
        // Written through a volatile pointer, since plain stores to an object about to die may be
        // dropped as having no effect.
        volatile std::uint8_t* p = key.data();
        for (std::size_t i = 0; i < key.size(); ++i)
            p[i] = 0;
    }
};

// Returns the whole file or its first limit + 1 bytes, whichever is less. A longer file raises no
// error here; the extra byte only keeps it from looking like one of exactly `limit` bytes to the
// code that parses it.
std::string readSmallFile(const fs::path& file, std::size_t limit)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PublishError(file.string() + ": cannot be read");
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad())
        throw PublishError(file.string() + ": cannot be read");
    // A short read sets the fail bit, so only bad() counts as an error above, and gcount gives the
    // true length: a file of 100 bytes read into a buffer of 257 leaves a text of 100.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

void loadKey(const fs::path& file, HeldKey& held)
{
    struct stat st
    {
    };
    if (::stat(file.c_str(), &st) != 0)
        throw PublishError(file.string() + ": signing key cannot be read (" + std::strerror(errno) +
                           ")");
    // One permission bit for the group or others is enough to refuse the key: 0640 leaves 0040
    // under this mask and throws, while 0600 and 0400 leave nothing and pass.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw PublishError(file.string() +
                           ": the signing key may be read by others; make it the owner's only "
                           "(chmod 600) and think about whether it leaked");
    std::string text = readSmallFile(file, 256);
    try {
        held.key = release::ParsePrivateKeyFile(text);
    } catch (const release::ManifestError&) {
        std::fill(text.begin(), text.end(), '\0');
        throw PublishError(file.string() + ": not a release signing key (make one with "
                                           "--new-key)");
    }
    std::fill(text.begin(), text.end(), '\0');
}

// The sequence of the published release's manifest, once its signature checked out with this
// key; 0 when there is none. Anything else is the operator's to decide: the served folder may
// have been changed by whoever broke into the server, and a sequence taken from it unchecked
// could be the last there is, after which no launcher would take another release.
std::uint64_t publishedSequence(const fs::path& release, const release::PublicKey& key)
{
    const fs::path file = release / "inc" / release::kManifestFileName;
    std::error_code ec;
    if (!fs::exists(file, ec))
        return 0;
    const std::string text = readSmallFile(file, std::size_t{256} << 20);
    std::uint64_t sequence = 0;
    try {
        sequence = release::VerifyManifest(text, key).sequence;
    } catch (const release::ManifestError& e) {
        // A bad signature gets its own words because a new key causes it even when the manifest is
        // intact.
        const std::string why = e.fault() == release::ManifestFault::BadSignature
                                    ? "it is not signed by this key (after a key change that is "
                                      "expected)"
                                    : e.what();
        throw PublishError(file.string() + ": the published manifest cannot be trusted (" + why +
                           "); give the sequence with --sequence, above every release players "
                           "may have seen");
    }
    // writeManifest adds 1 to the returned number, and the unsigned maximum would wrap round to 0.
    if (sequence == std::numeric_limits<std::uint64_t>::max())
        throw PublishError(file.string() + ": the published release has the last sequence there "
                                           "is; no launcher can take a later one");
    return sequence;
}

// Size and digest come from the same pass over the file, so they describe the same bytes, and
// reading in pieces of 64 KiB keeps memory use independent of the file's size.
release::ManifestEntry digestOf(std::string path, const fs::path& file)
{
    release::ManifestEntry entry;
    entry.path = std::move(path);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PublishError(file.string() + ": cannot be read");
    release::Sha256Accumulator sha;
    std::vector<char> buffer(1 << 16);
    // A file of 70000 bytes gives 65536 and then 4464: the second read falls short and ends the
    // loop, but its bytes are counted first. An empty file leaves at the break without adding
    // anything.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = in.gcount();
        if (got <= 0)
            break;
        entry.size += got;
        sha.update(std::as_bytes(std::span(buffer.data(), static_cast<std::size_t>(got))));
    }
    if (in.bad())
        throw PublishError(file.string() + ": cannot be read");
    entry.sha256 = sha.value();
    return entry;
}

// The path comes from the URL and the digest from the local file served under it. A URL without a
// usable path stops the publication, so the file is not silently left out of the manifest.
release::ManifestEntry entryOf(const std::string& url, const fs::path& file)
{
    std::string path = release::ManifestPathOfUrl(url);
    if (path.empty())
        throw PublishError(url + ": no path the manifest can name");
    return digestOf(std::move(path), file);
}

// Collects four lists, two entries for each game file and one for the launcher, so 3 game files
// give 4 + 6 + 1 = 11. verifyManifest checks the same sum, so a new kind of entry here needs its
// count changed too.
release::Manifest describe(const PublishConfig& c, const ReleasePlan& plan,
                           const ReleaseOutput& output)
{
    const fs::path& staging = output.staging();
    release::Manifest m;
    for (const char* name : kSignedLists)
        m.entries.push_back(entryOf(ListUrl(c.baseUrl, name, ""), staging / "inc" / name));
    for (const auto& f : plan.files) {
        m.entries.push_back(entryOf(downloadUrl(plan, f), servedFile(output, f)));
        // The game build's file is what the archive unpacks to, byte for byte.
        m.entries.push_back(digestOf(release::InstalledEntryPath(f.rel), f.source));
    }
    m.entries.push_back(entryOf(plan.launcherUrl, servedLauncher(plan, output)));
    return m;
}

} // namespace

std::string WriteNewSigningKey(const fs::path& file)
{
    HeldKey held;
    if (::getrandom(held.key.data(), held.key.size(), 0) != static_cast<ssize_t>(held.key.size()))
        throw PublishError("no random bytes for a key (" + std::string(std::strerror(errno)) + ")");
    // Worked out before a file is created, so a failure here leaves nothing on the disk.
    const std::string publicText = release::PublicKeyText(release::PublicKeyOf(held.key));
    const fs::path pub = file.string() + ".pub";
    {
        // O_EXCL makes the check for an existing file and the creation one step. Mode 0600 from
        // the start lets the new file pass the permission check of loadKey.
        Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            throw PublishError(file.string() + ": cannot be created (" + std::strerror(errno) +
                               ")" +
                               (errno == EEXIST ? "; an existing key is never replaced" : ""));
        std::string text = release::PrivateKeyFileText(held.key);
        // The key counts as written only once it is flushed to the disk. After a failure the
        // partial file is removed, since O_EXCL would refuse the next try under the same name.
        const bool written =
            ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd.get()) == 0;
        std::fill(text.begin(), text.end(), '\0');
        if (!written) {
            ::unlink(file.c_str());
            throw PublishError(file.string() + ": cannot be written");
        }
    }
    std::ofstream out(pub, std::ios::binary | std::ios::trunc);
    out << publicText << "\n";
    out.close();
    if (!out)
        throw PublishError(pub.string() + ": cannot be written");
    return publicText;
}

namespace detail {

void checkSigningKey(const fs::path& keyFile)
{
    // The key itself is not used: loading it runs the checks of permissions and format, which
    // throw, and it is wiped on return.
    HeldKey held;
    loadKey(keyFile, held);
}

std::uint64_t writeManifest(const PublishConfig& c, const ReleasePlan& plan,
                            const ReleaseOutput& output, const fs::path& keyFile)
{
    release::Manifest manifest = describe(c, plan, output);
    // With 0 or fewer days `expires` keeps its default. Otherwise it counts seconds since the
    // epoch, and 7 days add 604800 to the present time.
    if (c.expiresInDays > 0)
        manifest.expires = std::chrono::duration_cast<std::chrono::seconds>(
                               (std::chrono::system_clock::now() +
                                std::chrono::hours(24) * c.expiresInDays)
                                   .time_since_epoch())
                               .count();
    HeldKey held;
    loadKey(keyFile, held);
    // A sequence from the configuration is taken as it stands, without reading the published
    // manifest. With 0 the number follows the published one: 41 gives 42, and no published
    // manifest gives 1.
    manifest.sequence = c.sequence ? c.sequence
                                   : publishedSequence(output.release(),
                                                       release::PublicKeyOf(held.key)) + 1;
    std::string text;
    try {
        text = release::SignManifest(manifest, held.key);
    } catch (const release::ManifestError& e) {
        throw PublishError(std::string("the release manifest cannot be made: ") + e.what());
    }
    const fs::path target = output.staging() / "inc" / release::kManifestFileName;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the check after it also sees a write that failed only at that
    // point.
    out.close();
    if (!out)
        throw PublishError(target.string() + ": cannot be written");
    return manifest.sequence;
}

void verifyManifest(const ReleasePlan& plan, const fs::path& staging, const fs::path& keyFile,
                    std::uint64_t sequence)
{
    const fs::path file = staging / "inc" / release::kManifestFileName;
    HeldKey held;
    loadKey(keyFile, held);
    try {
        const auto m = release::VerifyManifest(readSmallFile(file, std::size_t{256} << 20),
                                               release::PublicKeyOf(held.key));
        // The 5 stands for the four lists and the launcher. The digests are not compared with the
        // files again here.
        if (m.sequence != sequence || m.entries.size() != 2 * plan.files.size() + 5)
            throw PublishError(file.string() + ": reads back wrong");
    } catch (const release::ManifestError& e) {
        throw PublishError(file.string() + ": reads back wrong (" + e.what() + ")");
    }
}

} // namespace detail

} // namespace kelra::publish
