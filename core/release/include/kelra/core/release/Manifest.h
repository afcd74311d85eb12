#pragma once
// The release manifest: for one release, its sequence number and the size and SHA-256 of every
// list and file the launcher downloads, named by their path below the update base URL. It is
// text, one line each, signed with Ed25519 by the publisher's key:
//
//   kelra-release-manifest 1
//   sequence 42
//   expires <seconds since 1970-01-01 UTC>       (optional: launchers refuse it from then on)
//   <size> <sha256, 64 hex digits> <path>        (sorted by path; the path runs to the line end)
//
// Besides what is downloaded (named by URL path), the manifest names what each file of the
// catalogue is once installed, as "installed:<local path as files.ini writes it>": for a plain
// download the same bytes, for an archive the file it unpacks to. The scan and the launcher's
// self-check compare the installation with those, so a file that only shares its CRC-32 with
// the release's is replaced. A URL path never begins so (the publisher's paths begin with the
// release's folder), and a launcher that does not know these entries passes them by.
//   signature <128 hex digits>                   (over every byte before this line)
//
// Lines end in "\n". Nothing of a manifest is read before its signature checked out.

#include "kelra/core/release/Sha256.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelra::release {

// Published beside the lists, in the same folder.
inline constexpr const char* kManifestFileName = "release.manifest";
inline constexpr std::string_view kInstalledEntryPrefix = "installed:";

// The entry path naming a catalogue file as installed.
inline std::string InstalledEntryPath(std::string_view localPath)
{
    return std::string(kInstalledEntryPrefix) + std::string(localPath);
}

struct ManifestEntry
{
    std::string path; // e.g. "update/vardo_2.0.0.1/inc/files.ini"
    std::int64_t size = 0;
    Sha256Digest sha256{};

    bool operator==(const ManifestEntry&) const = default;
};

struct Manifest
{
    std::uint64_t sequence = 0;
    // When the release stops being accepted, in seconds since 1970-01-01 UTC; 0: never. A
    // server that keeps handing out a signed release forever cannot hold players on it.
    std::int64_t expires = 0;
    std::vector<ManifestEntry> entries;

    // Null when the manifest names no such path.
    const ManifestEntry* find(std::string_view path) const;
    bool operator==(const Manifest&) const = default;
};

// Why a manifest was refused, for callers that answer each reason differently.
enum class ManifestFault {
    Unreadable,   // signed, or a key file, but not in a form this program reads
    NotSigned,    // no signature line
    BadSignature, // a signature that the key does not confirm
};

// A manifest that cannot be trusted or read; what() says which, for the log.
class ManifestError : public std::runtime_error
{
public:
    explicit ManifestError(const std::string& what, ManifestFault fault = ManifestFault::Unreadable)
        : std::runtime_error(what), m_fault(fault)
    {}
    ManifestFault fault() const { return m_fault; }

private:
    ManifestFault m_fault;
};

using PublicKey = std::array<std::uint8_t, 32>;
using PrivateKey = std::array<std::uint8_t, 32>; // the Ed25519 seed

// The signed part (every line but the signature). Entries are written sorted by path; a path
// that is empty, holds a control character or is named twice is refused (ManifestError).
std::string FormatManifestBody(Manifest manifest);
Manifest ParseManifestBody(std::string_view body);

PublicKey PublicKeyOf(const PrivateKey& key);
// The whole manifest: body and signature line.
std::string SignManifest(const Manifest& manifest, const PrivateKey& key);
// body followed by its signature line, body taken as it is.
std::string SignBody(std::string_view body, const PrivateKey& key);
// Checks the signature against key, then reads the body. Throws ManifestError.
Manifest VerifyManifest(std::string_view text, const PublicKey& key);

// Keys as text: the public key as 64 hex digits (the ReleasePublicKey setting); the private key
// file as "kelra-release-private-key <64 hex digits>\n". False/throw on anything else.
std::string PublicKeyText(const PublicKey& key);
bool ParsePublicKey(std::string_view text, PublicKey& key);
std::string PrivateKeyFileText(const PrivateKey& key);
PrivateKey ParsePrivateKeyFile(std::string_view text); // throws ManifestError

// The manifest's name for what a URL fetches: its path after "scheme://host[:port]/", without
// query or fragment, percent-escapes decoded ("http://h/update/a%20b.zul?x" names
// "update/a b.zul"). The host is not part of it, so lists and files may come from any server
// (a CDN) and still be checked. Empty for anything that is no http(s) URL with a path, or whose
// path decodes to something no manifest can name (a control character, a bad escape).
std::string ManifestPathOfUrl(std::string_view url);

} // namespace kelra::release
