#pragma once
// Writes the update server's folder for one release of the game: the six lists, every game
// file (plain, or as a password-protected ".zul" archive) and the launcher executable.
// Downloads go into the object store (ObjectStore.h), each under a name derived from its
// bytes; the lists name them. Publishing is incremental (unchanged files and archives keep
// their objects, so their URLs) and all-or-nothing (every object is on the disk before the new
// lists, staged beside the old ones, are swapped in at the end).

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelra::publish {

// Every failure of a publication. The message names the file or folder at fault.
class PublishError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class Encryption { Aes256, Aes128, ZipCrypto };

struct PublishConfig
{
    std::filesystem::path gameFolder;     // the game build, mirrored by the installation
    std::filesystem::path outputFolder;   // the web server's root: "update/..." is written below
    std::string baseUrl;                  // the launcher's UpdateBaseUrl (no trailing "/")
    std::string filesBaseUrl;             // where downloads are served from; baseUrl when empty
    std::string archivePassword;          // UTF-8; archives get its Windows-1252 bytes
    std::vector<std::string> packFolders; // relative folders (or files) published as archives
    std::vector<std::string> exclude;     // relative paths or glob patterns left out
    std::filesystem::path launcherExecutable;
    std::string lastVersion;    // whole decimal number
    std::string currentVersion; // shown to the player
    bool active = true;
    Encryption encryption = Encryption::Aes256;
    bool full = false; // rewrite every file and archive
    // The layout of releases before the object store: every download at a fixed URL below the
    // release folder, rewritten in place when it changes. Caches in front of such a server can
    // mix two releases; kept for servers that must keep their old URLs.
    bool fixedUrls = false;
    // The private release key: with it the release gets its signed release.manifest. Empty:
    // unsigned.
    std::filesystem::path signingKeyFile;
    // The manifest's sequence; 0: one more than the published release's (1 when it has none).
    std::uint64_t sequence = 0;
    // Days after the publication from which launchers refuse the signed release; 0: never.
    int expiresInDays = 0;
    // Files of at least this size are also served as chunks (chunks.ini, the chunk store); 0:
    // none.
    std::uint64_t chunkFromBytes = std::uint64_t{1} << 20;
};

// Reads the publishing configuration (see docs/operators.md). Relative paths in it are taken
// from the configuration file's folder; the archive password may come from a deployment
// settings file named by "Settings".
PublishConfig LoadPublishConfig(const std::filesystem::path& file);

struct PublishReport
{
    std::filesystem::path releaseFolder;   // <out>/update/vardo_2.0.0.1
    int files = 0;                         // catalogue lines
    int archives = 0;                      // of them, archives
    int written = 0;                       // files and archives written anew
    int kept = 0;                          // unchanged, taken over from the previous publication
    std::vector<std::string> writtenPaths; // local paths whose download changed
    std::uint64_t sequence = 0;            // of the signed manifest; 0 when unsigned
};

PublishReport Publish(const PublishConfig& config);

struct PruneReport
{
    int releases = 0;       // whose objects were kept (the last K that have a record)
    int kept = 0;           // objects left
    int removed = 0;        // objects removed
    std::uint64_t bytes = 0; // of the removed objects
};

// Removes the objects that none of the last `keepReleases` publications named and that the
// live lists do not name either. Takes the output folder's lock, so it never runs beside a
// publication.
PruneReport PruneObjects(const std::filesystem::path& outputFolder, int keepReleases);

// Makes a new release key pair: the private key into `file` (created, never replaced, readable
// by its owner only) and the public key's text into `file` + ".pub". Returns the public key's
// text, the value of the players' ReleasePublicKey setting.
std::string WriteNewSigningKey(const std::filesystem::path& file);

// The release folder below an output folder.
std::filesystem::path ReleaseFolder(const std::filesystem::path& outputFolder);

// Helpers shared with the tests.
std::string EncodeUrlPath(const std::string& relativePath);
// The archive entry name of a save name, by the "pack" rule; empty when the name cannot be
// published as an archive.
std::string ArchiveEntryName(const std::string& saveName);

} // namespace kelra::publish
