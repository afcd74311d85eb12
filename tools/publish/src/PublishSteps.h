#pragma once
// The steps of a publication, in the order Publish runs them: validate the configuration, plan
// the release from the game folder, build its files in a staging folder, write the lists,
// verify them with the launcher's parser, and swap the staging folder in. Each step throws
// PublishError naming what is at fault; until the swap, the published release is untouched.

#include "kelra/publish/ObjectStore.h"
#include "kelra/publish/Publisher.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelra::publish::detail {

inline constexpr const char* kReleaseName = "vardo_2.0.0.1"; // the list folder's last part
inline constexpr const char* kFilesFolder = "files";
inline constexpr const char* kLauncherFolder = "launcher";
inline constexpr const char* kArchiveSuffix = ".zul";

struct GameFile
{
    std::string rel; // UTF-8, "/" separated
    std::filesystem::path source;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool archive = false;
    bool executable = false;
    std::string entryName; // for archives
    std::string object;    // its name in the object store; empty in the fixed-URL layout

    // The download's path below the release's files folder.
    std::string downloadRel() const { return archive ? rel + kArchiveSuffix : rel; }
};

// What the release will hold, read from the game folder before anything is written.
struct ReleasePlan
{
    std::vector<GameFile> files;      // sorted by path: the catalogue's order
    std::vector<std::string> folders; // sorted
    std::string passwordBytes;        // the archive password as archives get it
    std::string launcherName;
    std::uint32_t launcherCrc = 0;
    std::string filesUrl;       // the URL every download's path is appended to
    std::string launcherUrl;    // what zullauncher.ini names
    std::string objectsUrl;     // the URL every object's name is appended to
    std::string launcherObject; // empty in the fixed-URL layout
};

// An open file descriptor, closed with its owner.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor over to the caller, who closes it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// A folder removed with everything in it when its owner goes.
class StagingFolder
{
public:
    explicit StagingFolder(std::filesystem::path path = {}) : m_path(std::move(path)) {}
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// validate: the configuration with its URLs trimmed and the Pack entries normalised, checked
// before anything is read or written.
PublishConfig validatedConfig(const PublishConfig& config);

// plan: every game file found, checked by name and read for its CRC and size.
ReleasePlan planRelease(const PublishConfig& c);

// The output folder held for one publication: locked against a second publisher, with a fresh
// staging folder beside the release that goes away when the publication ends (after a swap it
// holds the old release, or nothing).
class ReleaseOutput
{
public:
    explicit ReleaseOutput(const std::filesystem::path& outputFolder);
    ~ReleaseOutput();
    ReleaseOutput(const ReleaseOutput&) = delete;
    ReleaseOutput& operator=(const ReleaseOutput&) = delete;

    const std::filesystem::path& staging() const { return m_staging.path(); }
    const std::filesystem::path& release() const { return m_release; }
    // swap: the staging folder becomes the release in one step where the file system allows.
    void swapIn();

private:
    std::filesystem::path m_release;
    Fd m_lock; // held until the staging folder is gone
    StagingFolder m_staging;
};

// build: the game files, archives and launcher in the staging folder, unchanged ones taken
// over from the release.
PublishReport buildRelease(const PublishConfig& c, const ReleasePlan& plan,
                           const ReleaseOutput& output);

// build, in the object layout: every download and the launcher put into the store, unchanged
// ones taken over from the published release; fills in each file's object name and the
// launcher's URL. Returns when every object is on the disk.
PublishReport buildObjects(const PublishConfig& c, ReleasePlan& plan, const ReleaseOutput& output,
                           ObjectStore& store);

// record: the names of the objects this release serves, kept beside the lists for --prune.
// Returns the record's file, to be removed when the release does not go live.
std::filesystem::path writeRecord(const ReleasePlan& plan, const ReleaseOutput& output);

// Shared by the two layouts' builds.
bool unchangedSince(const PublishConfig& c, const ReleasePlan& plan, const GameFile& f,
                    const std::filesystem::path& previous);
void writeGameFile(const PublishConfig& c, const ReleasePlan& plan, const GameFile& f,
                   const std::filesystem::path& target);
void copyFile(const std::filesystem::path& source, const std::filesystem::path& target);
bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b);
// The update folder, created when missing and locked against a second publication; the
// returned descriptor holds the lock.
int lockUpdateFolder(const std::filesystem::path& updateFolder);

// write: the six lists in the staging folder's "inc", through the formats' writers.
void writeLists(const PublishConfig& c, const ReleasePlan& plan,
                const std::filesystem::path& staging);

// verify: the lists read back with the launcher's own parser before anything goes live.
void verifyLists(const PublishConfig& c, const ReleasePlan& plan, const ReleaseOutput& output);

// sign: release.manifest in the staging folder's "inc", over the lists, the downloads and the
// launcher as staged, with the sequence after the published release's; returns the sequence.
// verify: read back with the public key.
std::uint64_t writeManifest(const PublishConfig& c, const ReleasePlan& plan,
                            const ReleaseOutput& output, const std::filesystem::path& keyFile);
void verifyManifest(const ReleasePlan& plan, const std::filesystem::path& staging,
                    const std::filesystem::path& keyFile, std::uint64_t sequence);

// The signing key can be read and is kept private (checked before anything is built).
void checkSigningKey(const std::filesystem::path& keyFile);

// chunks: the chunk index and chunks of every plain file from the configured size, in the
// store beside the releases ("update/chunks", never rewritten: each object is named by its
// bytes), and inc/chunks.ini naming them.
void writeChunks(const PublishConfig& c, const ReleasePlan& plan, const ReleaseOutput& output);

// What files.ini names as the download of f.
std::string downloadUrl(const ReleasePlan& plan, const GameFile& f);
// Where the bytes of f's download and of the launcher are on the disk, as the staged release
// will serve them.
std::filesystem::path servedFile(const ReleaseOutput& output, const GameFile& f);
std::filesystem::path servedLauncher(const ReleasePlan& plan, const ReleaseOutput& output);

// Shared by the steps.
bool hasControlOrDelete(const std::string& s);
std::uint32_t crcOf(const std::filesystem::path& file);

} // namespace kelra::publish::detail
