#include "PublishSteps.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/InstallNames.h"
#include "kelra/common/Text.h"

#include <algorithm>
#include <fnmatch.h>

// The plan: what the game folder holds and how each file travels (plain, or as an archive),
// with every name checked against what the catalogue and the launcher can carry.

namespace kelra::publish::detail {

namespace fs = std::filesystem;

namespace {

void checkName(const GameFile& f)
{
    auto bad = [&](const std::string& why) { throw PublishError(f.source.string() + ": " + why); };
    if (!IsValidUtf8(f.rel))
        bad("its name is not valid UTF-8, which the catalogue cannot carry");
    if (f.rel.find('|') != std::string::npos)
        bad("its path holds a \"|\", which the catalogue cannot carry; rename it or exclude it");
    if (f.rel.find('=') != std::string::npos)
        bad("its path holds a \"=\", which the catalogue cannot carry; rename it or exclude it");
    if (hasControlOrDelete(f.rel))
        bad("its path holds a control character, which the catalogue cannot carry");
    if (f.rel.find('\\') != std::string::npos)
        bad("its path holds a \"\\\", which the launcher would read as a folder separator");
}

bool matchesAny(const std::vector<std::string>& patterns, const std::string& rel)
{
    const auto slash = rel.rfind('/');
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    for (const auto& p : patterns) {
        if (p == rel || rel.starts_with(p + "/"))
            return true;
        if (::fnmatch(p.c_str(), rel.c_str(), FNM_PATHNAME) == 0)
            return true;
        if (p.find('/') == std::string::npos && ::fnmatch(p.c_str(), name.c_str(), 0) == 0)
            return true;
    }
    return false;
}

bool underAny(const std::vector<std::string>& folders, const std::string& rel)
{
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) {
        return f == "." || rel == f || rel.starts_with(f + "/");
    });
}

// A regular file of the game folder, taken as it will travel; throws when it cannot be
// published.
void classify(const PublishConfig& c, GameFile& f, fs::file_status status)
{
    const fs::path& p = f.source;
    const bool atRoot = f.rel.find('/') == std::string::npos;
    if (atRoot && f.rel.starts_with("kelra2launcher") && f.rel.ends_with(".err"))
        throw PublishError(p.string() + ": is a launcher error log; exclude it");
    // The engine refuses a catalogue naming one of these, so it could never be installed.
    if (IsReservedInstallName(f.rel))
        throw PublishError(p.string() +
                           ": the launcher keeps a file of this name in the installation "
                           "folder itself; remove it from the game folder or exclude it");
    f.executable = (static_cast<unsigned>(status.permissions()) & 0111u) != 0;
    // Downloads keep no file mode and a URL ending in ".zul" is always unpacked, so such
    // files travel as archives whatever the configuration says.
    f.archive = underAny(c.packFolders, f.rel) || f.executable || f.rel.ends_with(kArchiveSuffix);
    if (f.archive) {
        f.entryName = ArchiveEntryName(f.rel);
        if (f.entryName.empty())
            throw PublishError(p.string() +
                               ": cannot travel as an archive: its path begins with "
                               "\"pack\" but is not inside the folder \"pack\", where the "
                               "launcher unpacks such archives");
        // Unpacked into "pack", its entry is named without that folder, and the engine refuses
        // an archive with an entry of a reserved name wherever it unpacks it.
        if (IsReservedInstallName(f.entryName))
            throw PublishError(p.string() + ": its name inside the archive (" + f.entryName +
                               ") is one the launcher keeps for itself; rename it or exclude it");
    }
}

void scanGame(const PublishConfig& c, ReleasePlan& plan)
{
    std::error_code ec;
    if (!fs::is_directory(c.gameFolder, ec))
        throw PublishError(c.gameFolder.string() + ": game folder not found");
    auto it = fs::recursive_directory_iterator(c.gameFolder, ec);
    if (ec)
        throw PublishError(c.gameFolder.string() + ": cannot be read (" + ec.message() + ")");
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            throw PublishError(it->path().string() + ": cannot be read (" + ec.message() + ")");
        const fs::path& p = it->path();
        GameFile f;
        f.source = p;
        f.rel = fs::relative(p, c.gameFolder).generic_string();
        if (matchesAny(c.exclude, f.rel)) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        checkName(f);
        const auto status = it->symlink_status();
        if (fs::is_symlink(status))
            throw PublishError(p.string() + ": is a symbolic link; publish the file itself");
        if (fs::is_directory(status)) {
            plan.folders.push_back(f.rel);
            continue;
        }
        if (!fs::is_regular_file(status))
            throw PublishError(p.string() + ": is not a regular file");
        classify(c, f, status);
        plan.files.push_back(std::move(f));
    }
}

// Every file's bytes are read here, before anything is written, so an unreadable file
// stops the publication while the output is still untouched.
void readGameFiles(std::vector<GameFile>& files)
{
    std::error_code ec;
    for (auto& f : files) {
        f.crc = crcOf(f.source);
        f.size = fs::file_size(f.source, ec);
        if (ec)
            throw PublishError(f.source.string() + ": cannot be read (" + ec.message() + ")");
    }
}

} // namespace

std::uint32_t crcOf(const fs::path& file)
{
    try {
        return FileCRC32(file);
    } catch (const std::exception&) {
        throw PublishError(file.string() + ": cannot be read");
    }
}

ReleasePlan planRelease(const PublishConfig& c)
{
    ReleasePlan plan;
    scanGame(c, plan);
    std::sort(plan.files.begin(), plan.files.end(),
              [](const GameFile& a, const GameFile& b) { return a.rel < b.rel; });
    std::sort(plan.folders.begin(), plan.folders.end());
    readGameFiles(plan.files);
    const bool anyArchive = std::any_of(plan.files.begin(), plan.files.end(),
                                        [](const GameFile& f) { return f.archive; });
    if (anyArchive && c.archivePassword.empty())
        throw PublishError("no archive password given (ArchivePassword, or Settings naming a "
                           "settings file with ArchivePassword)");
    plan.passwordBytes = Utf8ToCp1252(c.archivePassword);
    if (plan.passwordBytes.find('\0') != std::string::npos)
        throw PublishError("ArchivePassword: must not hold a NUL character");
    plan.launcherCrc = crcOf(c.launcherExecutable);
    plan.launcherName = c.launcherExecutable.filename().string();
    const std::string release = c.filesBaseUrl + "/update/" + kReleaseName + "/";
    plan.filesUrl = release + kFilesFolder + "/";
    plan.launcherUrl = release + kLauncherFolder + "/" + EncodeUrlPath(plan.launcherName);
    plan.objectsUrl = c.filesBaseUrl + "/update/" + kObjectsFolder + "/";
    return plan;
}

} // namespace kelra::publish::detail
