#pragma once
// The updater's check of a downloaded launcher and the replacement of the launcher's
// executable. No window and no toolkit here: the program's window is one host of this logic,
// tests are another.

#include "kelra/core/HttpClient.h"
#include "kelra/core/System.h"
#include "kelra/core/Taskbar.h"
#include "kelra/common/ProgramNames.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelra {

// The programs' file names are in kelra/common/ProgramNames.h.
inline constexpr const char* kTempFileName = "temp.data";
inline constexpr const char* kUpdaterLogName = "ZulLauncher.err";
// Where the old launcher waits while the new one is moved in.
std::string LauncherAsideName(); // kLauncherFileName + ".old"

inline constexpr const char* kUpdateArgument = "--update";
inline constexpr int kProgressMaximum = 254;

// What the window shows.
inline constexpr const char* kTextChecking = "Checking Launcher for update...";
inline constexpr const char* kTextUpdateNotFound = "Update not found!";
inline constexpr const char* kTextCrcDiffers = "Failed to check files, contact support!";
inline constexpr const char* kTextValidationFailed = "Validation failed, please try again!";
inline constexpr const char* kTextUpdateMissing = "Update can not be found!";
inline constexpr const char* kTextCannotStart = "Could not start the Game Launcher.";
inline constexpr const char* kTextUpdateFailed = "Update failed, please try again!";

// What the error log gets.
inline constexpr const char* kLogCheckFailed = "ZulLauncher falha na verificação da aplicação!";
inline constexpr const char* kLogLauncherMissing =
    "Falha no processamento de checagem ZulLauncher [cod: 12]";
inline constexpr const char* kLogApplyFailed = "ZulLauncher falha na aplicação de atualização!";
// Followed by ": " and the window system's reason.
inline constexpr const char* kLogNoWindowSystem = "ZulLauncher sem acesso à tela";

// The command-line rule: only the first argument counts, compared with "--update" exactly.
bool IsUpdateRequest(int argc, const char* const* argv);

// Without "--update": starts the launcher beside the updater when it is there (elevated where
// that is asked for, no arguments, not waited for). False when there is none.
bool StartLauncherIfPresent(const std::filesystem::path& folder, System& system);

// The taskbar part of ReportProgress: state normal, then the value when that was accepted,
// and normal once more at the end.
void ReportTaskbarProgress(Taskbar& taskbar, int maximum, int position);

// What the check and the replacement ask of their surroundings. Every call may come from the
// worker thread; the window hands them to the user-interface thread.
class UpdaterHost
{
public:
    virtual ~UpdaterHost() = default;
    virtual void ReportProgress(int maximum, int position) = 0;
    virtual void TaskbarError() = 0;
    virtual void ShowOutcome(const std::string& text) = 0;
    // Appends a line to the updater's log; a log that cannot be written loses the line.
    virtual void LogError(const std::string& line) = 0;
    virtual void Wait(std::chrono::milliseconds duration) = 0;
    // The new launcher was started: end the program at once with status 0.
    virtual void EndProgram() = 0;
};

struct UpdaterSetup
{
    std::filesystem::path folder; // the installation folder: the updater's own
    std::string updateBaseUrl;
    std::string requestStamp;
    // ReleasePublicKey: set, temp.data must be the launcher the signed release names.
    std::string releasePublicKey = {};
};

class ZulUpdater
{
public:
    ZulUpdater(UpdaterSetup setup, HttpClient& http, System& system, UpdaterHost& host);

    // The worker's body: asks the server for the launcher's CRC, checks "temp.data" against
    // it and, when it matches, runs ApplyUpdate. With a release key, the manifest, the list and
    // "temp.data" must match the signed release first; a refusal is logged ("Signed release:
    // ...") and leaves the old launcher in place. Never throws.
    void CheckForUpdate();

    // Puts "temp.data" in place of the launcher and starts it. The folder holds a launcher
    // at every moment a failure or a power cut can leave it in: the new one takes the name only
    // once whole, runnable and on the disk. Until then the old one keeps the name (or, where a
    // running program cannot be replaced, waits under its aside name and comes back when the
    // new one cannot move in). Never throws.
    void ApplyUpdate();

    std::filesystem::path launcherPath() const;
    std::filesystem::path tempPath() const;
    std::filesystem::path asidePath() const;

private:
    enum class Replacement { Replaced, OldKept, NoLauncher };
    Replacement ReplaceLauncher();
    void Fail(const char* text);
    // zullauncher.ini's body: checked against the signed release when there is a key.
    std::string FetchLauncherList();

    UpdaterSetup m_setup;
    HttpClient& m_http;
    System& m_system;
    UpdaterHost& m_host;
};

} // namespace kelra
