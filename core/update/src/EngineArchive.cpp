#include "kelra/common/Text.h"
#include "kelra/core/update/UpdateEngine.h"

#include <system_error>

// The archive step: an archive that arrived whole is unpacked into the installation (or its
// "pack" folder) and goes, unpacked or not.

namespace kelra::update {

namespace fs = std::filesystem;

void UpdateEngine::installArchive(const DownloadItem& item, StagedFile& staged,
                                  const FetchResult& fetched)
{
    // A partial archive is not unpacked: nothing of it reaches the installation.
    if (!fetched.complete)
        return failItem(item, staged, fetched);
    const std::string& saveName = item.saveName;
    const bool unpacked = ExtractArchive(saveName + std::string(kArchiveFileSuffix),
                                         staged.path(), archiveBase(saveName));
    staged.rollBack();
    if (!unpacked && !stopping())
        ++m_state.FailedItems;
}

fs::path UpdateEngine::archiveBase(const std::string& saveName) const
{
    const bool intoPack = saveName.compare(0, 4, "pack") == 0;
    return intoPack ? m_settings.installFolder / "pack" : m_settings.installFolder;
}

bool UpdateEngine::ExtractArchive(const std::string& archiveName, const fs::path& archive,
                                  const fs::path& baseFolder)
{
    try {
        std::error_code ec;
        fs::create_directories(baseFolder, ec);
        m_parts.archives.extractAll(archive, baseFolder, Utf8ToCp1252(m_settings.archivePassword));
    } catch (const ArchiveNameRefused& e) {
        log(UnpackFailureLine(archiveName));
        log(e.what());
        return false;
    } catch (const std::exception&) {
        log(UnpackFailureLine(archiveName));
        return false;
    }
    return true;
}

} // namespace kelra::update
