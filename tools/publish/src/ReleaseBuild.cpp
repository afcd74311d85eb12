/*
 * Fills the staging folder for the fixed-URL layout and supplies the comparing, copying and
 * writing helpers that both layouts share. For each planned file, buildRelease asks unchangedSince
 * about the published download, then either links it across or has writeGameFile produce it again.
 * The launcher goes through the same choice last. The sizes and CRCs taken at planning are the
 * reference throughout, so a source that changes between plan and build stops the publication
 * instead of contradicting the lists.
 */
#include "PublishSteps.h"
#include "ZulArchive.h"

#include <algorithm>
#include <fstream>
#include <vector>

// The build: each game file, as a copy or a ".zul" archive, and the launcher, in the staging
// folder. What has not changed since the published release is taken over from it (a hard link
// keeps its bytes, inode and time); what is written anew is read back before it counts.

namespace kelra::publish::detail {

namespace fs = std::filesystem;

// A file that cannot be opened counts as different, which leads the callers here to write the
// target afresh.
bool sameBytes(const fs::path& a, const fs::path& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1u << 16), bb(1u << 16);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        // A read falls short of the full 64 KiB only at the end or on an error, so unequal counts
        // settle the matter.
        if (fa.gcount() != fb.gcount())
            return false;
        // Two files of 70000 bytes compare 65536, then 4464, then reach this line with nothing
        // read. Both must have ended: a read error also gives zero but is not eof.
        if (fa.gcount() == 0)
            return fa.eof() && fb.eof();
        if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
}

namespace {

// Takes an unchanged file over from the previous publication: a hard link keeps its bytes,
// inode and time, so caches and validators on the server see no change.
void takeOver(const fs::path& previous, const fs::path& target)
{
    fs::create_directories(target.parent_path());
    std::error_code ec;
    // The link shares its inode with the published file, so a staged file must not be modified in
    // place afterwards: that would change the live release too.
    fs::create_hard_link(previous, target, ec);
    if (!ec)
        return;
    fs::copy_file(previous, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw PublishError(target.string() + ": cannot be written (" + ec.message() + ")");
    // A copy gets a new inode, so the time is the one thing left to carry over. Failing to set it
    // does not stop the publication.
    fs::last_write_time(target, fs::last_write_time(previous), ec);
}

} // namespace

void copyFile(const fs::path& source, const fs::path& target)
{
    fs::create_directories(target.parent_path());
    std::error_code ec;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw PublishError(target.string() + ": cannot be written (" + ec.message() + ")");
    // Replaces whatever mode came with the source: the owner may write, everyone may read, and
    // execute bits are dropped.
    fs::permissions(target,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    ec);
}

bool unchangedSince(const PublishConfig& c, const ReleasePlan& plan, const GameFile& f,
                    const fs::path& previous)
{
    std::error_code ec;
    if (c.full || !fs::is_regular_file(previous, ec))
        return false;
    // The size is compared first, which spares reading both files when they differ in length.
    if (!f.archive)
        return fs::file_size(previous, ec) == f.size && !ec && sameBytes(previous, f.source);
    // An archive cannot be compared with its source byte for byte, so what it records about its
    // entry is held against the plan. One that does not read back is built again.
    const auto old = ReadZulArchive(previous, plan.passwordBytes);
    // For an empty file, an unencrypted archive is accepted whatever encryption is configured.
    return old && (old->encryption == c.encryption || (!old->encryption && f.size == 0)) &&
           old->entry.name == f.entryName && old->entry.crc == f.crc && old->entry.size == f.size &&
           old->entry.executable == f.executable;
}

void writeGameFile(const PublishConfig& c, const ReleasePlan& plan, const GameFile& f,
                   const fs::path& target)
{
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (f.archive) {
        WriteZulArchive(target, f.source, f.entryName, f.executable, plan.passwordBytes,
                        c.encryption);
        const auto back = ReadZulArchive(target, plan.passwordBytes);
        if (!back || back->entry.crc != f.crc || back->entry.name != f.entryName ||
            back->entry.size != f.size)
            throw PublishError(target.string() +
                               ": reads back wrong (did the game file change while "
                               "it was published?)");
    } else {
        copyFile(f.source, target);
        // Takes the CRC of the copy, not of the source, so a damaged copy is caught as well as a
        // changed game file.
        if (crcOf(target) != f.crc)
            throw PublishError(f.source.string() + ": changed while it was being published");
    }
}

namespace {

// The launcher executable, named in zullauncher.ini and fetched by the launcher itself.
void buildLauncher(const PublishConfig& c, const ReleasePlan& plan, const ReleaseOutput& output)
{
    const fs::path launcherTarget = output.staging() / kLauncherFolder / plan.launcherName;
    const fs::path launcherPrevious = output.release() / kLauncherFolder / plan.launcherName;
    std::error_code ec;
    if (!c.full && fs::is_regular_file(launcherPrevious, ec) &&
        sameBytes(launcherPrevious, c.launcherExecutable))
        takeOver(launcherPrevious, launcherTarget);
    else
        copyFile(c.launcherExecutable, launcherTarget);
    // Checked on both routes, because zullauncher.ini will name the planned CRC.
    if (crcOf(launcherTarget) != plan.launcherCrc)
        throw PublishError(c.launcherExecutable.string() + ": changed while it was published");
}

} // namespace

PublishReport buildRelease(const PublishConfig& c, const ReleasePlan& plan,
                           const ReleaseOutput& output)
{
    PublishReport report;
    report.releaseFolder = output.release();
    // Only planned files are staged, so a file gone from the game folder drops out of the release
    // at the swap. Kept and written add up to files; the launcher is not counted.
    for (const auto& f : plan.files) {
        const fs::path rel(f.downloadRel());
        const fs::path target = output.staging() / kFilesFolder / rel;
        const fs::path previous = output.release() / kFilesFolder / rel;
        if (unchangedSince(c, plan, f, previous)) {
            takeOver(previous, target);
            ++report.kept;
        } else {
            writeGameFile(c, plan, f, target);
            ++report.written;
            // The game path, without the ".zul" that an archive's download carries.
            report.writtenPaths.push_back(f.rel);
        }
        ++report.files;
        if (f.archive)
            ++report.archives;
    }
    buildLauncher(c, plan, output);
    return report;
}

} // namespace kelra::publish::detail
