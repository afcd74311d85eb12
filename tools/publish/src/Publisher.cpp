#include "kelra/publish/Publisher.h"

#include "ZulArchive.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <fstream>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelra::publish {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReleaseName = "vardo_2.0.0.1"; // the list folder's last part
constexpr const char* kFilesFolder = "files";
constexpr const char* kLauncherFolder = "launcher";
constexpr const char* kArchiveSuffix = ".zul";

// Names the launcher itself keeps in the installation folder: publishing one of them would
// make every run fight the launcher over it.
const std::set<std::string> kReservedRootNames = {
    "kelra2launcher",     "kelra2launcher.exe", "ZulLauncher", "ZulLauncher.exe",
    "temp.data",          "kelra2.settings",    "kelra2.cfg",  "kelra2.dat",
    "kelra2launcher.err", "ZulLauncher.err",    "launcher"};

struct GameFile
{
    std::string rel; // UTF-8, "/" separated
    fs::path source;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool archive = false;
    bool executable = false;
    std::string entryName; // for archives
};

struct Fd
{
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string sysError(int err)
{
    return std::strerror(err);
}

bool hasControlOrDelete(const std::string& s)
{
    return std::any_of(s.begin(), s.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 32 || ch == 127; });
}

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

std::string normaliseRel(const std::string& value, const std::string& what)
{
    std::string v = value;
    std::replace(v.begin(), v.end(), '\\', '/');
    while (v.size() > 1 && v.back() == '/')
        v.pop_back();
    const fs::path p(v);
    if (p.is_absolute())
        throw PublishError(what + " \"" + value + "\": must be a path inside the game folder");
    for (const auto& part : p)
        if (part == "..")
            throw PublishError(what + " \"" + value + "\": must be a path inside the game folder");
    return v;
}

void checkUrl(const std::string& url, const std::string& key)
{
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        throw PublishError(key + " \"" + url + "\": must begin with http:// or https://");
    if (url.find_first_of("|= \t\r\n?#") != std::string::npos)
        throw PublishError(key + " \"" + url +
                           "\": must not hold \"|\", \"=\", blanks, a query or a fragment");
}

bool sameBytes(const fs::path& a, const fs::path& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1u << 16), bb(1u << 16);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount())
            return false;
        if (fa.gcount() == 0)
            return fa.eof() && fb.eof();
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
}

// Takes an unchanged file over from the previous publication: a hard link keeps its bytes,
// inode and time, so caches and validators on the server see no change.
void takeOver(const fs::path& previous, const fs::path& target)
{
    fs::create_directories(target.parent_path());
    std::error_code ec;
    fs::create_hard_link(previous, target, ec);
    if (!ec)
        return;
    fs::copy_file(previous, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw PublishError(target.string() + ": cannot be written (" + ec.message() + ")");
    fs::last_write_time(target, fs::last_write_time(previous), ec);
}

void copyFile(const fs::path& source, const fs::path& target)
{
    fs::create_directories(target.parent_path());
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw PublishError(target.string() + ": cannot be written (" + ec.message() + ")");
    fs::permissions(target,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    ec);
}

void writeText(const fs::path& target, const std::string& text)
{
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out)
        throw PublishError(target.string() + ": cannot be written");
}

std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw PublishError(file.string() + ": cannot be read back");
    return s;
}

std::uint32_t crcOf(const fs::path& file)
{
    try {
        return FileCRC32(file);
    } catch (const std::exception&) {
        throw PublishError(file.string() + ": cannot be read");
    }
}

class StagingFolder
{
public:
    explicit StagingFolder(fs::path p) : m_path(std::move(p)) {}
    ~StagingFolder()
    {
        if (!m_path.empty()) {
            std::error_code ec;
            fs::remove_all(m_path, ec);
        }
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::vector<GameFile> scanGame(const PublishConfig& c, std::vector<std::string>& folders,
                               const std::vector<std::string>& pack)
{
    std::error_code ec;
    if (!fs::is_directory(c.gameFolder, ec))
        throw PublishError(c.gameFolder.string() + ": game folder not found");
    std::vector<GameFile> files;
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
            folders.push_back(f.rel);
            continue;
        }
        if (!fs::is_regular_file(status))
            throw PublishError(p.string() + ": is not a regular file");
        const bool atRoot = f.rel.find('/') == std::string::npos;
        if ((atRoot && kReservedRootNames.count(f.rel)) || f.rel.ends_with(".zuldata") ||
            f.rel.ends_with(".kelrapart"))
            throw PublishError(p.string() +
                               ": the launcher keeps a file of this name in the installation "
                               "folder itself; remove it from the game folder or exclude it");
        if (atRoot && f.rel.starts_with("kelra2launcher") && f.rel.ends_with(".err"))
            throw PublishError(p.string() + ": is a launcher error log; exclude it");
        f.executable = (static_cast<unsigned>(status.permissions()) & 0111u) != 0;
        // Downloads keep no file mode and a URL ending in ".zul" is always unpacked, so such
        // files travel as archives whatever the configuration says.
        f.archive = underAny(pack, f.rel) || f.executable || f.rel.ends_with(kArchiveSuffix);
        if (f.archive) {
            f.entryName = ArchiveEntryName(f.rel);
            if (f.entryName.empty())
                throw PublishError(p.string() +
                                   ": cannot travel as an archive: its path begins with "
                                   "\"pack\" but is not inside the folder \"pack\", where the "
                                   "launcher unpacks such archives");
        }
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(),
              [](const GameFile& a, const GameFile& b) { return a.rel < b.rel; });
    std::sort(folders.begin(), folders.end());
    // Every file's bytes are read here, before anything is written, so an unreadable file
    // stops the publication while the output is still untouched.
    for (auto& f : files) {
        f.crc = crcOf(f.source);
        f.size = fs::file_size(f.source, ec);
        if (ec)
            throw PublishError(f.source.string() + ": cannot be read (" + ec.message() + ")");
    }
    return files;
}

void verifyLists(const fs::path& inc, const PublishConfig& c, const std::string& filesUrl,
                 const std::vector<GameFile>& files, const std::vector<std::string>& folders,
                 const std::string& launcherUrl, const std::string& launcherCrc,
                 const fs::path& release)
{
    auto bad = [&](const std::string& list, const std::string& why) {
        throw PublishError((inc / list).string() + ": reads back wrong: " + why);
    };
    if (ParseActive(readText(inc / "active.ini")) != c.active)
        bad("active.ini", "the server switch");
    const auto launcher = ParseZulLauncher(readText(inc / "zullauncher.ini"));
    if (launcher.url != launcherUrl || launcher.crc != launcherCrc)
        bad("zullauncher.ini", "the launcher's URL or CRC");
    if (SplitLines(readText(inc / "folders.ini")) != folders)
        bad("folders.ini", "the folder list");
    const auto lines = SplitLines(readText(inc / "files.ini"));
    if (lines.size() != files.size())
        bad("files.ini", "the number of lines");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto e = ParseCatalogueLine(lines[i]);
        const auto& f = files[i];
        const std::string rel = f.rel + (f.archive ? kArchiveSuffix : "");
        if (e.local != f.rel || e.crc != CrcText(f.crc) || e.url != filesUrl + EncodeUrlPath(rel))
            bad("files.ini", "line " + std::to_string(i + 1) + " (" + f.rel + ")");
        if (f.archive != e.url.ends_with(kArchiveSuffix))
            bad("files.ini", "line " + std::to_string(i + 1) + " is taken for the wrong kind");
        if (!fs::is_regular_file(release / kFilesFolder / fs::path(rel)))
            bad("files.ini", "line " + std::to_string(i + 1) + " names a missing download");
    }
    if (ParseLastVersion(readText(inc / "last_version.ini")) != c.lastVersion)
        bad("last_version.ini", "the version number");
    if (ParseCurrentVersion(readText(inc / "current_version.ini")) != c.currentVersion)
        bad("current_version.ini", "the game version");
}

void swapIn(const fs::path& staging, const fs::path& release)
{
    std::error_code ec;
    if (!fs::exists(release, ec)) {
        fs::rename(staging, release, ec);
        if (ec)
            throw PublishError(release.string() + ": cannot be put in place (" + ec.message() +
                               ")");
        return;
    }
    // One atomic exchange: the server never sees a missing or half-old release folder.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, release.c_str(), RENAME_EXCHANGE) == 0)
        return;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        throw PublishError(release.string() + ": cannot be replaced (" + sysError(err) + ")");
    // File systems without the exchange: move the old one aside, the new one in, and put
    // the old one back when the second step fails.
    const fs::path aside = staging.string() + ".old";
    fs::rename(release, aside, ec);
    if (ec)
        throw PublishError(release.string() + ": cannot be replaced (" + ec.message() + ")");
    fs::rename(staging, release, ec);
    if (ec) {
        std::error_code ignore;
        fs::rename(aside, release, ignore);
        throw PublishError(release.string() + ": cannot be replaced (" + ec.message() + ")");
    }
    fs::rename(aside, staging, ec); // the caller removes the staging folder
}

} // namespace

fs::path ReleaseFolder(const fs::path& outputFolder)
{
    return outputFolder / "update" / kReleaseName;
}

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
    PublishConfig c = config;
    // Checks of the configuration, before anything is read or written.
    if (c.outputFolder.empty())
        throw PublishError("no output folder given (Output)");
    if (c.gameFolder.empty())
        throw PublishError("no game folder given (Game)");
    while (c.baseUrl.ends_with('/'))
        c.baseUrl.pop_back();
    while (c.filesBaseUrl.ends_with('/'))
        c.filesBaseUrl.pop_back();
    if (c.baseUrl.empty())
        throw PublishError("no base URL given (BaseUrl)");
    checkUrl(c.baseUrl, "BaseUrl");
    if (c.filesBaseUrl.empty())
        c.filesBaseUrl = c.baseUrl;
    checkUrl(c.filesBaseUrl, "FilesBaseUrl");
    if (c.lastVersion.empty() || c.lastVersion.size() > 9 ||
        !std::all_of(c.lastVersion.begin(), c.lastVersion.end(),
                     [](char ch) { return ch >= '0' && ch <= '9'; }))
        throw PublishError("LastVersion \"" + c.lastVersion + "\": must be a whole number");
    if (c.currentVersion.empty() || c.currentVersion != Trim(c.currentVersion) ||
        hasControlOrDelete(c.currentVersion) || !IsValidUtf8(c.currentVersion))
        throw PublishError("CurrentVersion \"" + c.currentVersion +
                           "\": must be a non-empty text on one line");
    if (c.launcherExecutable.empty())
        throw PublishError("no launcher executable given (Launcher)");
    if (!fs::is_regular_file(c.launcherExecutable))
        throw PublishError(c.launcherExecutable.string() + ": launcher executable not found");
    const std::string launcherName = c.launcherExecutable.filename().string();
    if (!IsValidUtf8(launcherName) || launcherName.find_first_of("|=") != std::string::npos ||
        hasControlOrDelete(launcherName) || launcherName.ends_with(kArchiveSuffix))
        throw PublishError(c.launcherExecutable.string() +
                           ": the launcher's file name cannot be carried by zullauncher.ini");
    std::vector<std::string> pack;
    for (const auto& p : c.packFolders) {
        const std::string rel = normaliseRel(p, "Pack");
        if (!fs::exists(c.gameFolder / rel))
            throw PublishError((c.gameFolder / rel).string() +
                               ": named under Pack but not found in the game folder");
        pack.push_back(rel);
    }

    std::vector<std::string> folders;
    std::vector<GameFile> files = scanGame(c, folders, pack);
    const bool anyArchive =
        std::any_of(files.begin(), files.end(), [](const GameFile& f) { return f.archive; });
    if (anyArchive && c.archivePassword.empty())
        throw PublishError("no archive password given (ArchivePassword, or Settings naming a "
                           "settings file with ArchivePassword)");
    const std::string passwordBytes = Utf8ToCp1252(c.archivePassword);
    if (passwordBytes.find('\0') != std::string::npos)
        throw PublishError("ArchivePassword: must not hold a NUL character");
    const std::uint32_t launcherCrc = crcOf(c.launcherExecutable);

    // The output: everything is built in a staging folder beside the release and swapped in.
    const fs::path updateFolder = c.outputFolder / "update";
    const fs::path release = ReleaseFolder(c.outputFolder);
    std::error_code ec;
    fs::create_directories(updateFolder, ec);
    if (ec || !fs::is_directory(updateFolder))
        throw PublishError(updateFolder.string() + ": cannot be created (" +
                           (ec ? ec.message() : "not a folder") + ")");
    Fd lock(::open(updateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0)
        throw PublishError(updateFolder.string() +
                           ": cannot be locked (is another publication running?)");
    if (::access(updateFolder.c_str(), W_OK) != 0)
        throw PublishError(updateFolder.string() + ": cannot be written (" + sysError(errno) + ")");
    if (fs::exists(release) && (::access(release.c_str(), W_OK) != 0))
        throw PublishError(release.string() + ": cannot be replaced (" + sysError(errno) + ")");
    // Left behind by a publication that was killed.
    for (const auto& entry : fs::directory_iterator(updateFolder, ec)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(std::string(".") + kReleaseName + ".staging-"))
            fs::remove_all(entry.path(), ec);
    }
    StagingFolder staging(updateFolder / (std::string(".") + kReleaseName + ".staging-" +
                                          std::to_string(::getpid())));
    if (!fs::create_directory(staging.path(), ec) || ec)
        throw PublishError(staging.path().string() + ": cannot be created (" + ec.message() + ")");

    PublishReport report;
    report.releaseFolder = release;
    const std::string filesUrl =
        c.filesBaseUrl + "/update/" + kReleaseName + "/" + kFilesFolder + "/";
    std::string catalogue;
    for (const auto& f : files) {
        const std::string rel = f.rel + (f.archive ? kArchiveSuffix : "");
        const fs::path target = staging.path() / kFilesFolder / fs::path(rel);
        const fs::path previous = release / kFilesFolder / fs::path(rel);
        bool unchanged = false;
        if (!c.full && fs::is_regular_file(previous, ec)) {
            if (f.archive) {
                const auto old = ReadZulArchive(previous, passwordBytes);
                unchanged =
                    old && (old->encryption == c.encryption || (!old->encryption && f.size == 0)) &&
                    old->entry.name == f.entryName && old->entry.crc == f.crc &&
                    old->entry.size == f.size && old->entry.executable == f.executable;
            } else {
                unchanged =
                    fs::file_size(previous, ec) == f.size && !ec && sameBytes(previous, f.source);
            }
        }
        if (unchanged) {
            takeOver(previous, target);
            ++report.kept;
        } else {
            fs::create_directories(target.parent_path(), ec);
            if (f.archive) {
                WriteZulArchive(target, f.source, f.entryName, f.executable, passwordBytes,
                                c.encryption);
                const auto back = ReadZulArchive(target, passwordBytes);
                if (!back || back->entry.crc != f.crc || back->entry.name != f.entryName ||
                    back->entry.size != f.size)
                    throw PublishError(target.string() +
                                       ": reads back wrong (did the game file change while "
                                       "it was published?)");
            } else {
                copyFile(f.source, target);
                if (crcOf(target) != f.crc)
                    throw PublishError(f.source.string() +
                                       ": changed while it was being published");
            }
            ++report.written;
            report.writtenPaths.push_back(f.rel);
        }
        ++report.files;
        if (f.archive)
            ++report.archives;
        // The label between the last bar and "=" is never read by the launcher; the size
        // helps whoever reads the catalogue.
        catalogue += filesUrl + EncodeUrlPath(rel) + "|" + f.rel + "|" + std::to_string(f.size) +
                     "=" + CrcText(f.crc) + "\r\n";
    }

    // The launcher executable, named in zullauncher.ini and fetched by the launcher itself.
    const fs::path launcherTarget = staging.path() / kLauncherFolder / launcherName;
    const fs::path launcherPrevious = release / kLauncherFolder / launcherName;
    if (!c.full && fs::is_regular_file(launcherPrevious, ec) &&
        sameBytes(launcherPrevious, c.launcherExecutable))
        takeOver(launcherPrevious, launcherTarget);
    else
        copyFile(c.launcherExecutable, launcherTarget);
    if (crcOf(launcherTarget) != launcherCrc)
        throw PublishError(c.launcherExecutable.string() + ": changed while it was published");
    const std::string launcherUrl = c.filesBaseUrl + "/update/" + kReleaseName + "/" +
                                    kLauncherFolder + "/" + EncodeUrlPath(launcherName);

    std::string folderList;
    for (const auto& d : folders)
        folderList += d + "\r\n";
    const fs::path inc = staging.path() / "inc";
    writeText(inc / "active.ini", c.active ? "1" : "0");
    writeText(inc / "zullauncher.ini", launcherUrl + "|" + CrcText(launcherCrc) + "\r\n");
    writeText(inc / "folders.ini", folderList);
    writeText(inc / "files.ini", catalogue);
    writeText(inc / "last_version.ini", "Version=" + c.lastVersion + "\r\n");
    writeText(inc / "current_version.ini", "Version=" + c.currentVersion + "\r\n");

    // Read back with the launcher's own parser before anything goes live.
    verifyLists(inc, c, filesUrl, files, folders, launcherUrl, CrcText(launcherCrc),
                staging.path());

    fs::permissions(staging.path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    swapIn(staging.path(), release);
    return report;
}

} // namespace kelra::publish
