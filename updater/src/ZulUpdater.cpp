#include "kelra/updater/ZulUpdater.h"

#include "kelra/common/Crc32.h"
#include "kelra/common/ServerLists.h"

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
    std::error_code ec;
    if (!Exists(launcher) && Exists(aside))
        fs::rename(aside, launcher, ec);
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

void ZulUpdater::CheckForUpdate()
{
    m_host.Wait(std::chrono::milliseconds(500));
    try {
        m_host.ReportProgress(kProgressMaximum, 40);
        // The same headers as the launcher's list requests, less Pragma.
        const HttpHeaders headers = {{"Cache-Control", "no-cache"},
                                     {"User-Agent", kBrowserUserAgent}};
        const std::string body = m_http.fetchText(
            ListUrl(m_setup.updateBaseUrl, "zullauncher.ini", m_setup.requestStamp), headers);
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
    std::error_code ec;

    RecoverAsideLauncher(launcher, aside);
    const bool hadOld = Exists(launcher);
    const auto restoreOld = [&]() {
        std::error_code restoreError;
        if (hadOld)
            fs::rename(aside, launcher, restoreError);
        return Exists(launcher) ? Replacement::OldKept : Replacement::NoLauncher;
    };

    if (hadOld) {
        fs::remove(aside, ec); // a copy left by an earlier run
        ec.clear();
        fs::rename(launcher, aside, ec);
        if (ec) // the old launcher cannot be moved (read-only folder, a locked file)
            return Replacement::OldKept;
    }

    fs::rename(temp, launcher, ec);
    const bool movedIn = !ec;
    if (!movedIn) {
        // Moving can fail where copying does not (the download still held by a scanner);
        // "temp.data" then stays.
        ec.clear();
        fs::copy_file(temp, launcher, fs::copy_options::none, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(launcher, ignored); // a partial copy
            return restoreOld();
        }
    }

    fs::permissions(launcher,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec |
                        fs::perms::owner_read,
                    fs::perm_options::add, ec);
    if (ec) {
        // Not runnable: give "temp.data" back and the old launcher its place.
        std::error_code ignored;
        if (movedIn)
            fs::rename(launcher, temp, ignored);
        else
            fs::remove(launcher, ignored);
        return restoreOld();
    }

    if (hadOld)
        fs::remove(aside, ec); // may fail while the old one still runs; the next run clears it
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
