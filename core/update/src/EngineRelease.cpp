#include "kelra/common/Text.h"
#include "kelra/common/Workers.h"
#include "kelra/core/update/FileScanner.h"
#include "kelra/core/update/SignedRelease.h"
#include "kelra/core/update/UpdateEngine.h"

// The checks of a signed release, each at the point of the sequence where what it checks is
// about to be trusted: the manifest and the lists before the updater refresh (so a refused
// release changes nothing), the queue's URLs before the first download, each download's bytes
// before it is committed or unpacked, and the new launcher on the disk before the hand-over.
// A refusal ends the sequence with the failure status; what was installed earlier in the run
// had matched the manifest.

namespace kelra::update {

namespace fs = std::filesystem;

namespace {

// The lists the engine reads, checked before any of them is trusted. active.ini only switches
// the sequence on (forged, it leads to the manifest check) and last_version.ini only raises
// the taskbar's warning.
constexpr const char* kCheckedLists[] = {"zullauncher.ini", "folders.ini", "files.ini",
                                         "current_version.ini"};

} // namespace

UpdateEngine::Next UpdateEngine::VerifyRelease()
{
    if (m_settings.releasePublicKey.empty())
        return Next::Go;
    release::PublicKey key{};
    if (!release::ParsePublicKey(m_settings.releasePublicKey, key))
        return refuseRelease(release_lines::KeyUnreadable());
    const fs::path state = m_settings.releaseStateFile.empty()
                               ? m_settings.installFolder / PathFromUtf8(kAcceptedReleaseFile)
                               : m_settings.releaseStateFile;
    m_release = std::make_unique<SignedRelease>(m_parts.http, m_server.settings(), key, state,
                                                m_settings.stopRequested);
    try {
        // A check reads what a run would trust, and stores nothing.
        m_release->acceptManifest(!m_checkOnly);
        ServerListClient::CheckedLists lists;
        for (const char* name : kCheckedLists) {
            try {
                lists[name] = m_release->fetchList(name);
            } catch (const HttpError&) {
                // Failed as a request: the step that reads the list fails as it always does.
                lists[name] = std::nullopt;
            }
        }
        m_server.answerFrom(std::move(lists));
    } catch (const ReleaseRefused& e) {
        return refuseRelease(e.what());
    } catch (const StopRequested&) {
        stop("the launcher is closing");
        return Next::End;
    } catch (const std::exception& e) {
        return refuseRelease(std::string(kReleaseLinePrefix) + e.what());
    }
    return Next::Go;
}

UpdateEngine::Next UpdateEngine::refuseRelease(const std::string& line)
{
    log(line);
    showIncomplete();
    stop("the release does not match its signed manifest");
    return Next::End;
}

bool UpdateEngine::bindQueueToRelease()
{
    if (!m_release)
        return true;
    try {
        for (auto& item : m_lists.Queue) {
            item.manifestEntry = m_release->entryFor(item.url);
            if (m_state.LauncherUpdatePending && item.saveName == kLauncherSaveName)
                m_launcherEntry = item.manifestEntry;
        }
    } catch (const ReleaseRefused& e) {
        // Found before anything was fetched: nothing of the queue is installed.
        m_state.FailedItems += static_cast<long long>(m_lists.Queue.size());
        refuseRelease(e.what());
        return false;
    }
    return true;
}

bool UpdateEngine::bindScanToRelease(std::vector<FileCheckItem>& items)
{
    if (!m_release)
        return true;
    m_verified = std::make_unique<VerifiedFiles>(m_settings.installFolder /
                                                 PathFromUtf8(kVerifiedFilesFile));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string path = release::InstalledEntryPath(m_lists.LocalSave[i]);
        items[i].verified = m_verified.get();
        items[i].localPath = m_lists.LocalSave[i];
        items[i].installed = m_release->find(path);
        if (!items[i].installed) {
            // Not one file is taken as current without its digest.
            m_state.FailedChecks += 1;
            refuseRelease(release_lines::UnknownFile(path));
            return false;
        }
    }
    return true;
}

bool UpdateEngine::launcherIsSigned(const std::string& launcherUrl) const
{
    const auto* entry = m_release->find(release::ManifestPathOfUrl(launcherUrl));
    // Unnamed: it is queued like an outdated launcher, and the queue's check refuses its URL.
    return entry && FileMatchesEntry(m_settings.launcherExecutable, *entry);
}

bool UpdateEngine::acceptDownload(const DownloadItem& item, StagedFile& staged,
                                  const FetchResult& fetched)
{
    std::string line;
    switch (CheckAgainstRelease(item, fetched)) {
    case ReleaseVerdict::Unsigned:
    case ReleaseVerdict::Matches:
    case ReleaseVerdict::Incomplete: // failed like any transfer, by the item's own step
        return true;
    case ReleaseVerdict::TooLong:
        line = release_lines::TooLong(item.manifestEntry->path, item.manifestEntry->size);
        break;
    case ReleaseVerdict::TooShort:
        line = release_lines::TooShort(item.manifestEntry->path, item.manifestEntry->size);
        break;
    case ReleaseVerdict::WrongDigest:
        line = release_lines::WrongDigest(item.manifestEntry->path);
        break;
    }
    // The server hands out bytes the release did not sign: nothing more is taken from it in
    // this run. The item and everything after it stay as they were.
    staged.rollBack();
    m_state.FailedItems += static_cast<long long>(m_lists.Queue.size());
    refuseRelease(line);
    return false;
}

bool UpdateEngine::launcherVerified()
{
    if (!m_release)
        return true;
    const fs::path launcher = m_settings.installFolder / PathFromUtf8(kLauncherSaveName);
    if (m_launcherEntry && FileMatchesEntry(launcher, *m_launcherEntry))
        return true;
    if (m_state.FailedItems == 0)
        m_state.FailedItems = 1;
    refuseRelease(release_lines::LauncherUnverified(kLauncherSaveName));
    return false;
}

} // namespace kelra::update
