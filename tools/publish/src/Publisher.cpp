/*
 * Checks a publication's configuration and then drives the whole run. Publish works on the checked
 * copy that validatedConfig returns, so every later step sees trimmed URLs and normalised Pack
 * entries. The plan is made first, then ReleaseOutput takes the output folder, and one of two
 * builds fills either the staging folder or the object store. Lists, chunks and manifest follow in
 * that order, are read back, and only then does swapIn put the release live. A throw at any step
 * before the swap leaves through the destructors, with the published release as it was.
 */
#include "kelra/publish/Publisher.h"

#include "PublishSteps.h"
#include "kelra/common/Text.h"

#include <algorithm>
#include <optional>

// Publish and the configuration's checks; the other steps live beside this file:
// ReleasePlan.cpp (plan), ReleaseBuild.cpp (build), ReleaseLists.cpp (write, verify) and
// ReleaseOutput.cpp (the locked output folder, its staging folder and the swap),
// ReleaseObjects.cpp and ObjectStore.cpp (the build into the object store), ReleaseRecords.cpp
// (each release's objects, and pruning) and ReleaseManifest.cpp (the signed manifest and the
// release keys).

namespace kelra::publish {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Brings a path to "/" separators without trailing slashes: "data\maps\" becomes "data/maps". The
// error messages quote the value as it was given, not the normalised one.
std::string normaliseRel(const std::string& value, const std::string& what)
{
    std::string v = value;
    std::replace(v.begin(), v.end(), '\\', '/');
    while (v.size() > 1 && v.back() == '/')
        v.pop_back();
    const fs::path p(v);
    if (p.is_absolute())
        throw PublishError(what + " \"" + value + "\": must be a path inside the game folder");
    // Compared part by part, so "a/../b" is refused while a name such as "a..b" passes.
    for (const auto& part : p)
        if (part == "..")
            throw PublishError(what + " \"" + value + "\": must be a path inside the game folder");
    return v;
}

void checkUrl(const std::string& url, const std::string& key)
{
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        throw PublishError(key + " \"" + url + "\": must begin with http:// or https://");
    // The URL is written into list lines where "|" and "=" are separators, and paths are appended
    // to it, which a query or fragment would swallow.
    if (url.find_first_of("|= \t\r\n?#") != std::string::npos)
        throw PublishError(key + " \"" + url +
                           "\": must not hold \"|\", \"=\", blanks, a query or a fragment");
}

void checkUrls(PublishConfig& c)
{
    while (c.baseUrl.ends_with('/'))
        c.baseUrl.pop_back();
    while (c.filesBaseUrl.ends_with('/'))
        c.filesBaseUrl.pop_back();
    if (c.baseUrl.empty())
        throw PublishError("no base URL given (BaseUrl)");
    checkUrl(c.baseUrl, "BaseUrl");
    // Tested after the trimming, so a value of slashes alone also falls back to BaseUrl.
    if (c.filesBaseUrl.empty())
        c.filesBaseUrl = c.baseUrl;
    checkUrl(c.filesBaseUrl, "FilesBaseUrl");
}

void checkVersions(const PublishConfig& c)
{
    // Nine digits at most keep the number at or below 999999999, which fits a signed 32-bit
    // integer.
    if (c.lastVersion.empty() || c.lastVersion.size() > 9 ||
        !std::all_of(c.lastVersion.begin(), c.lastVersion.end(),
                     [](char ch) { return ch >= '0' && ch <= '9'; }))
        throw PublishError("LastVersion \"" + c.lastVersion + "\": must be a whole number");
    if (c.currentVersion.empty() || c.currentVersion != Trim(c.currentVersion) ||
        hasControlOrDelete(c.currentVersion) || !IsValidUtf8(c.currentVersion))
        throw PublishError("CurrentVersion \"" + c.currentVersion +
                           "\": must be a non-empty text on one line");
}

void checkLauncher(const PublishConfig& c)
{
    if (c.launcherExecutable.empty())
        throw PublishError("no launcher executable given (Launcher)");
    if (!fs::is_regular_file(c.launcherExecutable))
        throw PublishError(c.launcherExecutable.string() + ": launcher executable not found");
    const std::string launcherName = c.launcherExecutable.filename().string();
    if (!IsValidUtf8(launcherName) || launcherName.find_first_of("|=") != std::string::npos ||
        hasControlOrDelete(launcherName) || launcherName.ends_with(kArchiveSuffix))
        throw PublishError(c.launcherExecutable.string() +
                           ": the launcher's file name cannot be carried by zullauncher.ini");
}

std::vector<std::string> checkedPackFolders(const PublishConfig& c)
{
    std::vector<std::string> pack;
    for (const auto& p : c.packFolders) {
        const std::string rel = normaliseRel(p, "Pack");
        if (!fs::exists(c.gameFolder / rel))
            throw PublishError((c.gameFolder / rel).string() +
                               ": named under Pack but not found in the game folder");
        pack.push_back(rel);
    }
    return pack;
}

} // namespace

namespace detail {

bool hasControlOrDelete(const std::string& s)
{
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and count
    // as control characters.
    return std::any_of(s.begin(), s.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 32 || ch == 127; });
}

PublishConfig validatedConfig(const PublishConfig& config)
{
    PublishConfig c = config;
    if (c.outputFolder.empty())
        throw PublishError("no output folder given (Output)");
    if (c.gameFolder.empty())
        throw PublishError("no game folder given (Game)");
    checkUrls(c);
    checkVersions(c);
    checkLauncher(c);
    c.packFolders = checkedPackFolders(c);
    if (!c.signingKeyFile.empty())
        checkSigningKey(c.signingKeyFile);
    return c;
}

} // namespace detail

fs::path ReleaseFolder(const fs::path& outputFolder)
{
    return outputFolder / "update" / kReleaseName;
}

// Works on bytes, so a blank becomes "%20" and a two-byte UTF-8 letter becomes two escapes. "/"
// stays, since the input is a whole path.
std::string EncodeUrlPath(const std::string& relativePath)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : relativePath) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
            ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

// "pack/a.txt" gives "a.txt" and "data/a.txt" stays whole. "pack/" alone and names such as
// "packet.bin" give an empty string, meaning no usable entry name.
std::string ArchiveEntryName(const std::string& saveName)
{
    if (!saveName.starts_with("pack"))
        return saveName;
    if (saveName.starts_with("pack/") && saveName.size() > 5)
        return saveName.substr(5);
    return {};
}

PublishReport Publish(const PublishConfig& config)
{
    const PublishConfig c = validatedConfig(config);
    // Not const: buildObjects fills in the object names and the launcher's URL, which the lists
    // are written from.
    ReleasePlan plan = planRelease(c);
    ReleaseOutput output(c.outputFolder);
    std::optional<ObjectStore> store;
    PublishReport report;
    if (c.fixedUrls) {
        report = buildRelease(c, plan, output);
    } else {
        // The store lives in the "update" folder beside the release, so the swap does not replace
        // it.
        store.emplace(output.release().parent_path());
        report = buildObjects(c, plan, output, *store);
    }
    // The lists come last: by now every object they name is on the disk.
    writeLists(c, plan, output.staging());
    // Must follow writeLists, which creates the "inc" folder that chunks.ini is opened in.
    writeChunks(c, plan, output);
    if (!c.signingKeyFile.empty())
        report.sequence = writeManifest(c, plan, output, c.signingKeyFile);
    verifyLists(c, plan, output);
    if (!c.signingKeyFile.empty())
        verifyManifest(plan, output.staging(), c.signingKeyFile, report.sequence);
    const fs::path record = store ? writeRecord(plan, output) : fs::path();
    try {
        output.swapIn();
    } catch (const PublishError&) {
        // The error code keeps a failed removal from replacing the swap's own exception, which is
        // rethrown below.
        std::error_code ec;
        if (!record.empty())
            fs::remove(record, ec); // this release never went live
        throw;
    }
    return report;
}

} // namespace kelra::publish
