#include "kelra/updater/ZulUpdater.h"

#include "LauncherAside.h"
#include "SignedLauncher.h"

#include "kelra/common/AtomicFile.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/core/update/SignedRelease.h"

#include <system_error>

namespace kelra {

namespace fs = std::filesystem;

std::string LauncherAsideName()
{
    return std::string(kLauncherFileName) + ".old";
}

bool IsUpdateRequest(int argc, const char* const* argv)
{
    return argc > 1 && argv[1] != nullptr && std::string_view(argv[1]) == kUpdateArgument;
}

namespace {

bool Exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// A run that ended between moving the old launcher aside and moving the new one in (power
// loss, a kill) leaves only the aside copy: put it back before anything looks for the
// launcher.
void RecoverAsideLauncher(const fs::path& launcher, const fs::path& aside)
{
    if (!Exists(launcher) && Exists(aside)) {
        try {
            MoveFileDurably(aside, launcher);
        } catch (const std::exception&) {
            // Nothing to start then; the caller finds no launcher and says so.
        }
    }
}

void RemoveQuietly(const fs::path& path)
{
    try {
        RemoveFileDurably(path);
    } catch (const std::exception&) {
        // Left for the next run (an old launcher that still runs, for example).
    }
}

// The executable bits a launcher needs, added to what the file has.
bool MakeRunnable(const fs::path& file)
{
    std::error_code ec;
    fs::permissions(file,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec |
                        fs::perms::owner_read,
                    fs::perm_options::add, ec);
    return !ec;
}

// Moving can fail where copying does not (the download still held by a scanner). The copy is
// made beside the launcher and takes its name only once whole, runnable and on the disk;
// "temp.data" stays.
bool CopyIn(const fs::path& temp, const fs::path& launcher)
{
    fs::path staged = launcher;
    staged += ".kelrapart";
    std::error_code ec;
    fs::copy_file(temp, staged, fs::copy_options::overwrite_existing, ec);
    if (!ec && MakeRunnable(staged)) {
        try {
            ReplaceFile(staged, launcher, Durability::Flushed);
            return true;
        } catch (const std::exception&) {
        }
    }
    fs::remove(staged, ec);
    return false;
}

} // namespace

bool StartLauncherIfPresent(const fs::path& folder, System& system)
{
    const fs::path launcher = folder / kLauncherFileName;
    RecoverAsideLauncher(launcher, folder / LauncherAsideName());
    if (!Exists(launcher))
        return false;
    system.shellRun(launcher, std::string(), roElevate);
    return true;
}

void ReportTaskbarProgress(Taskbar& taskbar, int maximum, int position)
{
    if (!taskbar.ready())
        return;
    if (taskbar.setState(tsNormal))
        taskbar.setProgress(static_cast<std::uint64_t>(position),
                            static_cast<std::uint64_t>(maximum));
    if (position == maximum)
        taskbar.setState(tsNormal);
}

ZulUpdater::ZulUpdater(UpdaterSetup setup, HttpClient& http, System& system, UpdaterHost& host)
    : m_setup(std::move(setup)), m_http(http), m_system(system), m_host(host)
{
}

fs::path ZulUpdater::launcherPath() const
{
    return m_setup.folder / kLauncherFileName;
}

fs::path ZulUpdater::tempPath() const
{
    return m_setup.folder / kTempFileName;
}

fs::path ZulUpdater::asidePath() const
{
    return m_setup.folder / LauncherAsideName();
}

void ZulUpdater::Fail(const char* text)
{
    m_host.TaskbarError();
    m_host.ShowOutcome(text);
}

std::string ZulUpdater::FetchLauncherList()
{
    if (!m_setup.releasePublicKey.empty()) {
        return VerifySignedLauncher(m_http,
                                    {m_setup.releasePublicKey, m_setup.updateBaseUrl,
                                     m_setup.requestStamp,
                                     m_setup.folder / PathFromUtf8(update::kAcceptedReleaseFile)},
                                    tempPath());
    }
    // The same headers as the launcher's list requests, less Pragma.
    const HttpHeaders headers = {{"Cache-Control", "no-cache"}, {"User-Agent", kBrowserUserAgent}};
    return m_http.fetchText(
        ListUrl(m_setup.updateBaseUrl, "zullauncher.ini", m_setup.requestStamp), headers);
}

void ZulUpdater::CheckForUpdate()
{
    m_host.Wait(std::chrono::milliseconds(500));
    try {
        m_host.ReportProgress(kProgressMaximum, 40);
        std::string body;
        try {
            body = FetchLauncherList();
        } catch (const update::ReleaseRefused& e) {
            // Not the signed release: the launcher in place stays, and is not started (it
            // would only fetch the same download and hand over again).
            m_host.LogError(e.what());
            Fail(kTextCrcDiffers);
            return;
        }
        m_host.ReportProgress(kProgressMaximum, 90);
        const std::string expected = ParseZulLauncher(body).crc;

        if (!fs::exists(tempPath())) {
            Fail(kTextUpdateNotFound);
            return;
        }
        m_host.ReportProgress(kProgressMaximum, 180);
        if (CrcText(FileCRC32(tempPath())) != expected) {
            Fail(kTextCrcDiffers);
            return;
        }
        m_host.ReportProgress(kProgressMaximum, 200);
    } catch (...) {
        m_host.LogError(kLogCheckFailed);
        m_host.ShowOutcome(kTextValidationFailed);
        m_host.TaskbarError();
        return;
    }
    ApplyUpdate();
}

ZulUpdater::Replacement ZulUpdater::ReplaceLauncher()
{
    const fs::path launcher = launcherPath();
    const fs::path aside = asidePath();
    const fs::path temp = tempPath();

    RecoverAsideLauncher(launcher, aside);
    const bool hadOld = Exists(launcher);
    // Runnable before it takes the launcher's name, so the name never stands for a file that
    // cannot start; the flush in ReplaceFile puts the bits on the disk with the bytes.
    const bool runnable = MakeRunnable(temp);

    AsideCopy kept = AsideCopy::InPlace;
    if (hadOld) {
        RemoveQuietly(aside); // a copy left by an earlier run
        try {
            kept = KeepLauncherAside(launcher, aside);
        } catch (const std::exception&) {
            return Replacement::OldKept; // read-only folder, a locked file
        }
    }
    const auto restoreOld = [&]() {
        if (kept == AsideCopy::Moved)
            RecoverAsideLauncher(launcher, aside);
        return Exists(launcher) ? Replacement::OldKept : Replacement::NoLauncher;
    };

    bool movedIn = false;
    if (runnable) {
        try {
            ReplaceFile(temp, launcher, Durability::Flushed);
            movedIn = true;
        } catch (const std::exception&) {
        }
    }
    if (!movedIn && !CopyIn(temp, launcher))
        return restoreOld();

    if (kept == AsideCopy::Moved)
        RemoveQuietly(aside); // may fail while the old one still runs; the next run clears it
    return Replacement::Replaced;
}

void ZulUpdater::ApplyUpdate()
{
    try {
        m_host.ReportProgress(kProgressMaximum, 220);
        if (!fs::exists(tempPath())) {
            Fail(kTextUpdateMissing);
            return;
        }
        m_host.ReportProgress(kProgressMaximum, 240);
        const Replacement result = ReplaceLauncher();
        if (result == Replacement::Replaced)
            m_host.ReportProgress(kProgressMaximum, 254);
        m_host.Wait(std::chrono::milliseconds(1000));

        if (result == Replacement::Replaced && fs::exists(launcherPath())) {
            m_system.shellRun(launcherPath(), std::string(), roElevate);
            m_host.EndProgram();
            return;
        }
        if (!fs::exists(launcherPath())) {
            Fail(kTextCannotStart);
            m_host.LogError(kLogLauncherMissing);
            return;
        }
        // The old launcher is back in its place. Starting it would only hand over to this
        // program again with the same download; tell the player instead.
        m_host.LogError(kLogApplyFailed);
        Fail(kTextUpdateFailed);
    } catch (...) {
        m_host.LogError(kLogApplyFailed);
        Fail(kTextUpdateFailed);
    }
}

} // namespace kelra
