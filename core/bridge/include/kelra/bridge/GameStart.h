#pragma once
// The two duties the page triggers besides window changes: recording that the terms were
// accepted on this machine, and starting the game client.

#include "kelra/core/System.h"
#include "kelra/core/Taskbar.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kelra {

inline constexpr const char* kTermsFlagName = "vardo2_validated.ini";
inline constexpr const char* kMissingClientLine =
    "Falha no processamento de checagem ZulLauncher [cod: 12]";
inline constexpr const char* kEnableLogSwitch = "--enablelog";

// MachineFolder() / "vardo2_validated.ini" (the Windows directory on Windows, the per-user
// configuration folder on POSIX); nothing when there is no such folder.
std::optional<std::filesystem::path> TermsFlagPath();

// Only the file's existence counts, whatever its content.
bool TermsAccepted();
// Creates the empty flag file (and the configuration folder) when missing; failures are
// swallowed: the terms are simply asked for again next time.
void AcceptTerms();

struct LaunchTokens
{
    std::string token;    // used alone
    std::string tokenLog; // used with " --enablelog"
};

// The client's parameters: tokenLog + " --enablelog" when the client is to log, else token.
std::string ClientParameters(const LaunchTokens& tokens, bool debugLogEnabled);

class GameStarter
{
public:
    struct Hooks
    {
        std::function<void()> minimize;     // minimise the application
        std::function<void()> versionCheck; // start the version re-check (must not block)
        std::function<void(const std::string&)> writeErrorLog;
    };

    GameStarter(System& system, Taskbar& taskbar, LaunchTokens tokens, Hooks hooks);

    // The play command. debugLogEnabled is read at each press. Returns false when the client
    // file is missing (taskbar error at full progress, code 12 in the log, no minimise).
    bool PlayGame(bool debugLogEnabled);

    bool GameStarted() const { return m_gameStarted; }
    std::filesystem::path clientPath() const;

private:
    System& m_system;
    Taskbar& m_taskbar;
    LaunchTokens m_tokens;
    Hooks m_hooks;
    bool m_gameStarted = false;
};

} // namespace kelra
