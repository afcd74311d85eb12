#pragma once
// The engine's side of a signed release: the manifest fetched and checked against the release
// key and against the newest release this machine accepted, the lists fetched as raw bytes and
// checked against their entries before they are decoded, and the entry of every download.
// Every refusal is a ReleaseRefused whose what() is the line for the error log: each reason
// has its own, so an operator can tell a tampered file from a replayed release.

#include "kelra/core/HttpClient.h"
#include "kelra/core/release/Manifest.h"
#include "kelra/core/update/ServerListClient.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelra::update {

inline constexpr std::string_view kReleaseLinePrefix = "Signed release: ";
// Beside the launcher's runtime files: the sequence of the newest release accepted here.
inline constexpr std::string_view kAcceptedReleaseFile = "launcher/accepted-release";
// The longest manifest read (about 400 000 files).
inline constexpr std::int64_t kManifestSizeLimit = std::int64_t{64} << 20;

class ReleaseRefused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The error-log lines of the refusals (each begins with kReleaseLinePrefix).
namespace release_lines {
std::string KeyUnreadable();
std::string ManifestMissing();
std::string ManifestNotSigned();
std::string ManifestBadSignature();
std::string ManifestUnreadable(std::string_view why);
std::string Replayed(std::uint64_t offered, std::uint64_t accepted);
std::string StateUnreadable(const std::filesystem::path& file);
std::string StateUnwritable(const std::filesystem::path& file);
std::string UnknownFile(std::string_view urlOrPath);
std::string TooLong(std::string_view path, std::int64_t size);
std::string TooShort(std::string_view path, std::int64_t size);
std::string WrongDigest(std::string_view path);
std::string LauncherUnverified(std::string_view saveName);
std::string SameSequenceOtherManifest(std::uint64_t sequence);
std::string Inactive();
std::string Expired(std::int64_t expires);
} // namespace release_lines

// The release accepted on this machine: its sequence, the SHA-256 of its manifest (so that a
// manifest of the same sequence is taken only when it is that very manifest) and the key that
// signed it. A sequence counts only for its key: one that a leaked key, since replaced, pushed
// to the last number there is cannot hold back the releases of the key that replaced it. Files
// an older launcher wrote name neither; they count for whatever key is set.
struct AcceptedRelease
{
    std::uint64_t sequence = 0;
    std::optional<release::Sha256Digest> manifest;
    std::optional<release::PublicKey> key;
};

// The release accepted on this machine: sequence 0 when the file does not exist. Throws
// ReleaseRefused when it exists and cannot be read as one.
AcceptedRelease ReadAcceptedRelease(const std::filesystem::path& file);
std::uint64_t ReadAcceptedSequence(const std::filesystem::path& file);
// Written beside and renamed over, flushed: a power cut keeps the old release or the new one.
// Throws ReleaseRefused.
void StoreAcceptedRelease(const std::filesystem::path& file, const AcceptedRelease& release);
void StoreAcceptedSequence(const std::filesystem::path& file, std::uint64_t sequence);

class SignedRelease
{
public:
    // stopRequested: looked at while bytes arrive; a transfer cut off by it throws
    // StopRequested. Empty: never.
    SignedRelease(HttpClient& http, ListRequestSettings lists, const release::PublicKey& key,
                  std::filesystem::path stateFile, std::function<bool()> stopRequested = {});

    // Fetches and checks the manifest; raises the stored sequence to its own unless `store` is
    // false (a check that must leave no trace). Throws ReleaseRefused.
    void acceptManifest(bool store = true);

    // A list's body as FetchList gives it, once its raw bytes matched their entry. Throws
    // ReleaseRefused, or HttpError when the request failed.
    std::string fetchList(std::string_view listName) const;

    // The entry of a download URL. Throws ReleaseRefused when the manifest does not name it.
    const release::ManifestEntry& entryFor(std::string_view url) const;

    // The entry of a manifest path ("installed:..." too); null when it names none.
    const release::ManifestEntry* find(std::string_view path) const;

    const release::Manifest& manifest() const { return m_manifest; }

private:
    // The raw body of url, no longer than limit (tooLong then set). Throws HttpError.
    std::string fetchRaw(const std::string& url, std::int64_t limit, bool& tooLong) const;

    HttpClient& m_http;
    ListRequestSettings m_lists;
    release::PublicKey m_key;
    std::filesystem::path m_stateFile;
    std::function<bool()> m_stopRequested;
    release::Manifest m_manifest;
};

// Checks a file on the disk against an entry (size, then SHA-256). False when it differs or
// cannot be read.
bool FileMatchesEntry(const std::filesystem::path& file, const release::ManifestEntry& entry);

} // namespace kelra::update
