#include "kelra/core/update/DownloadChain.h"

#include "EngineFiles.h"
#include "kelra/core/update/InstallPaths.h"

#include <stdexcept>
#include <system_error>

namespace kelra::update {

namespace fs = std::filesystem;

bool DownloadItem::isArchive() const
{
    return detail::endsWith(url, kArchiveSuffix);
}

bool IsCrcText(std::string_view text)
{
    if (text.empty() || text.size() > 10)
        return false;
    if (text.size() > 1 && text.front() == '0')
        return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= 0xFFFFFFFFull;
}

std::unique_ptr<StagedFile> StageDownload(const DownloadItem& item, const fs::path& installFolder)
{
    const auto target = ResolveFileInside(installFolder, item.saveName);
    if (!target)
        throw std::runtime_error("save name outside the installation");
    // Archives arrive under their own name and are unpacked from there; plain files arrive
    // beside their target and replace it only once complete (and correct).
    const fs::path staged =
        detail::withSuffix(*target, item.isArchive() ? kArchiveFileSuffix : kPartialSuffix);
    // A plain file is created under its save name: a folder of that name makes the creation
    // fail before anything is fetched, as an archive's does.
    std::error_code ec;
    if (fs::is_directory(staged, ec) || (!item.isArchive() && fs::is_directory(*target, ec)))
        throw std::runtime_error("a folder stands where the download goes");
    const fs::path note = detail::withSuffix(*target, kResumeSuffix);
    return std::make_unique<StagedFile>(staged, *target, note, ReadResumeNote(note, item.url));
}

bool MatchesCatalogue(const DownloadItem& item, const FetchResult& fetched)
{
    if (!fetched.complete)
        return false;
    if (item.manifestEntry && CheckAgainstRelease(item, fetched) != ReleaseVerdict::Matches)
        return false;
    if (item.isArchive() || !IsCrcText(item.crc))
        return true;
    return CrcText(fetched.crc) == item.crc;
}

ReleaseVerdict CheckAgainstRelease(const DownloadItem& item, const FetchResult& fetched)
{
    if (!item.manifestEntry)
        return ReleaseVerdict::Unsigned;
    if (fetched.tooLong)
        return ReleaseVerdict::TooLong;
    if (!fetched.complete)
        return ReleaseVerdict::Incomplete;
    if (fetched.received != item.manifestEntry->size)
        return ReleaseVerdict::TooShort;
    if (fetched.sha256 != item.manifestEntry->sha256)
        return ReleaseVerdict::WrongDigest;
    return ReleaseVerdict::Matches;
}

} // namespace kelra::update
