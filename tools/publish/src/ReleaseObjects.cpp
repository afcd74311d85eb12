#include "PublishSteps.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"

#include <fstream>
#include <map>
#include <optional>

// The build in the object layout: each download and the launcher go into the object store.
// A file unchanged since the published release keeps that release's object, and so its URL;
// what changed becomes a new object beside the old one, which players still reading the
// published lists go on fetching until they read the new ones.

namespace kelra::publish::detail {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readIfThere(const fs::path& file)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return s;
}

// The published release's download of each installed path, by the URLs its files.ini names.
std::map<std::string, std::string> publishedDownloads(const fs::path& release)
{
    std::map<std::string, std::string> urls;
    if (const auto text = readIfThere(release / "inc" / "files.ini"))
        for (const auto& line : SplitLines(*text)) {
            const auto e = ParseCatalogueLine(line);
            urls.emplace(e.local, e.url);
        }
    return urls;
}

// Where the published release serves what `url` names, when it is one of its objects of this
// extension, or else the file at `fixedPath` that a release of the fixed-URL layout served.
std::optional<fs::path> previousDownload(const ObjectStore& store, const std::string& url,
                                         const std::string& extension, const fs::path& fixedPath)
{
    const std::string name = ObjectNameOf(url);
    std::error_code ec;
    if (!name.empty() && ObjectExtension(name) == extension &&
        fs::is_regular_file(store.pathOf(name), ec))
        return store.pathOf(name);
    if (fs::is_regular_file(fixedPath, ec))
        return fixedPath;
    return std::nullopt;
}

void buildLauncherObject(const PublishConfig& c, ReleasePlan& plan, const ReleaseOutput& output,
                         ObjectStore& store)
{
    const std::string extension = ObjectExtension(plan.launcherName);
    std::string publishedUrl;
    if (const auto text = readIfThere(output.release() / "inc" / "zullauncher.ini"))
        publishedUrl = ParseZulLauncher(*text).url;
    const auto previous = previousDownload(store, publishedUrl, extension,
                                           output.release() / kLauncherFolder / plan.launcherName);
    if (!c.full && previous && sameBytes(*previous, c.launcherExecutable)) {
        plan.launcherObject = store.adopt(*previous, extension);
    } else {
        const fs::path temp = store.incoming();
        copyFile(c.launcherExecutable, temp);
        plan.launcherObject = store.put(temp, extension);
    }
    if (crcOf(store.pathOf(plan.launcherObject)) != plan.launcherCrc)
        throw PublishError(c.launcherExecutable.string() + ": changed while it was published");
    plan.launcherUrl = plan.objectsUrl + plan.launcherObject;
}

} // namespace

PublishReport buildObjects(const PublishConfig& c, ReleasePlan& plan, const ReleaseOutput& output,
                           ObjectStore& store)
{
    PublishReport report;
    report.releaseFolder = output.release();
    const auto published = publishedDownloads(output.release());
    for (auto& f : plan.files) {
        const std::string extension = ObjectExtension(f.downloadRel());
        const auto url = published.find(f.rel);
        const auto previous =
            previousDownload(store, url == published.end() ? std::string() : url->second, extension,
                             output.release() / kFilesFolder / fs::path(f.downloadRel()));
        if (previous && unchangedSince(c, plan, f, *previous)) {
            f.object = store.adopt(*previous, extension);
            ++report.kept;
        } else {
            const fs::path temp = store.incoming();
            writeGameFile(c, plan, f, temp);
            f.object = store.put(temp, extension);
            ++report.written;
            report.writtenPaths.push_back(f.rel);
        }
        ++report.files;
        if (f.archive)
            ++report.archives;
    }
    buildLauncherObject(c, plan, output, store);
    store.sync();
    return report;
}

fs::path servedFile(const ReleaseOutput& output, const GameFile& f)
{
    if (!f.object.empty())
        return output.release().parent_path() / kObjectsFolder / f.object;
    return output.staging() / kFilesFolder / fs::path(f.downloadRel());
}

fs::path servedLauncher(const ReleasePlan& plan, const ReleaseOutput& output)
{
    if (!plan.launcherObject.empty())
        return output.release().parent_path() / kObjectsFolder / plan.launcherObject;
    return output.staging() / kLauncherFolder / plan.launcherName;
}

} // namespace kelra::publish::detail
