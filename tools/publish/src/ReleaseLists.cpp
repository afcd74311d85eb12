/*
 * Turns the plan and the configuration into the text lists a launcher reads, then parses the
 * staged copies and compares them with the same plan and configuration. Writer and checker both
 * get their catalogue entries from catalogueEntry, so a mismatch points at the formatting, the
 * parsing or the disk. The build has to come first: downloadUrl depends on the object names it
 * fills in, and verifyCatalogue looks for each download on the disk.
 */
#include "PublishSteps.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"

#include <fstream>

// The six lists, written through the formats' writers and read back through the launcher's
// own parser (both in common/ServerLists), so a release the launcher would read differently
// never goes live.

namespace kelra::publish::detail {

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& target, const std::string& text)
{
    // Creates "inc" on the first list written.
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the test, so that a failure while flushing the last bytes is seen too.
    out.close();
    if (!out)
        throw PublishError(target.string() + ": cannot be written");
}

// A file that cannot be opened gives an empty text, not an exception, and is left to the callers'
// comparisons.
std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw PublishError(file.string() + ": cannot be read back");
    return s;
}

CatalogueEntry catalogueEntry(const ReleasePlan& plan, const GameFile& f)
{
    // Only the URL is percent-encoded; the local path keeps its plain UTF-8 form.
    return {downloadUrl(plan, f), f.rel, CrcText(f.crc)};
}

void verifyCatalogue(const fs::path& list, const ReleasePlan& plan, const ReleaseOutput& output)
{
    auto bad = [&](const std::string& why) {
        throw PublishError(list.string() + ": reads back wrong: " + why);
    };
    const auto lines = SplitLines(readText(list));
    // This has to come first: bad throws, so the loop below can index plan.files by line number
    // without leaving its range.
    if (lines.size() != plan.files.size())
        bad("the number of lines");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto e = ParseCatalogueLine(lines[i]);
        const auto& f = plan.files[i];
        const CatalogueEntry want = catalogueEntry(plan, f);
        if (e.local != want.local || e.crc != want.crc || e.url != want.url)
            bad("line " + std::to_string(i + 1) + " (" + f.rel + ")");
        // The URL's suffix is what marks a download as an archive. A plain game file whose own
        // name ends in ".zul" is therefore refused here.
        if (f.archive != e.url.ends_with(kArchiveSuffix))
            bad("line " + std::to_string(i + 1) + " is taken for the wrong kind");
        if (!fs::is_regular_file(servedFile(output, f)))
            bad("line " + std::to_string(i + 1) + " names a missing download");
    }
}

} // namespace

// With an object name, the store's URL and that name are joined as they are. Otherwise the path is
// encoded: an archived "maps/a b.txt" ends in "maps/a%20b.txt.zul".
std::string downloadUrl(const ReleasePlan& plan, const GameFile& f)
{
    if (!f.object.empty())
        return plan.objectsUrl + f.object;
    return plan.filesUrl + EncodeUrlPath(f.downloadRel());
}

void writeLists(const PublishConfig& c, const ReleasePlan& plan, const fs::path& staging)
{
    std::string catalogue;
    for (const auto& f : plan.files) {
        // The label between the last bar and "=" is never read by the launcher; the size
        // helps whoever reads the catalogue.
        catalogue += FormatCatalogueLine(catalogueEntry(plan, f), std::to_string(f.size));
    }
    const fs::path inc = staging / "inc";
    writeText(inc / "active.ini", FormatActive(c.active));
    writeText(inc / "zullauncher.ini",
              FormatZulLauncher({plan.launcherUrl, CrcText(plan.launcherCrc)}));
    writeText(inc / "folders.ini", FormatLines(plan.folders));
    writeText(inc / "files.ini", catalogue);
    writeText(inc / "last_version.ini", FormatVersion(c.lastVersion));
    writeText(inc / "current_version.ini", FormatVersion(c.currentVersion));
}

void verifyLists(const PublishConfig& c, const ReleasePlan& plan, const ReleaseOutput& output)
{
    const fs::path inc = output.staging() / "inc";
    auto bad = [&](const std::string& list, const std::string& why) {
        throw PublishError((inc / list).string() + ": reads back wrong: " + why);
    };
    if (ParseActive(readText(inc / "active.ini")) != c.active)
        bad("active.ini", "the server switch");
    const auto launcher = ParseZulLauncher(readText(inc / "zullauncher.ini"));
    if (launcher.url != plan.launcherUrl || launcher.crc != CrcText(plan.launcherCrc))
        bad("zullauncher.ini", "the launcher's URL or CRC");
    // Compares order as well as content, so the folders must come back sorted as planned.
    if (SplitLines(readText(inc / "folders.ini")) != plan.folders)
        bad("folders.ini", "the folder list");
    verifyCatalogue(inc / "files.ini", plan, output);
    if (ParseLastVersion(readText(inc / "last_version.ini")) != c.lastVersion)
        bad("last_version.ini", "the version number");
    if (ParseCurrentVersion(readText(inc / "current_version.ini")) != c.currentVersion)
        bad("current_version.ini", "the game version");
}

} // namespace kelra::publish::detail
