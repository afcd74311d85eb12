/*
 * Keeps the player's acceptance of the terms as a marker file and starts the game client. The
 * marker's existence is the whole record: one function tests for it and another creates it, both
 * at the same path. PlayGame runs the client found beside the launcher's own executable, with
 * parameters built from the launch tokens, and remembers the start so that the next press first
 * asks for a version check.
 */
#include "kelra/bridge/GameStart.h"

#include "kelra/common/ProgramNames.h"
#include "kelra/common/MachineFolder.h"

#include <fstream>
#include <system_error>

namespace kelra {

std::optional<std::filesystem::path> TermsFlagPath()
{
    auto dir = MachineFolder();
    if (!dir)
        return std::nullopt;
    return *dir / kTermsFlagName;
}

bool TermsAccepted()
{
    const auto path = TermsFlagPath();
    std::error_code ec;
    return path && std::filesystem::exists(*path, ec);
}

void AcceptTerms()
{
    const auto path = TermsFlagPath();
    if (!path)
        return;
    std::error_code ec;
    if (std::filesystem::exists(*path, ec))
        return;
    std::filesystem::create_directories(path->parent_path(), ec);
    // Opening for append creates the file if it is absent and would keep the content of one that
    // appeared since the check; nothing is written to it.
    std::ofstream create(*path, std::ios::binary | std::ios::app);
}

std::string ClientParameters(const LaunchTokens& tokens, bool debugLogEnabled)
{
    if (debugLogEnabled)
        return tokens.tokenLog + " " + kEnableLogSwitch;
    return tokens.token;
}

GameStarter::GameStarter(System& system, Taskbar& taskbar, LaunchTokens tokens, Hooks hooks)
    : m_system(system), m_taskbar(taskbar), m_tokens(std::move(tokens)), m_hooks(std::move(hooks))
{}

std::filesystem::path GameStarter::clientPath() const
{
    return m_system.executablePath().parent_path() / kClientFileName;
}

bool GameStarter::PlayGame(bool debugLogEnabled)
{
    // A press after the game was started once re-checks the published version first, in
    // the background.
    if (m_gameStarted && m_hooks.versionCheck)
        m_hooks.versionCheck();

    const auto client = clientPath();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(client, ec)) {
        m_taskbar.setProgress(100, 100);
        m_taskbar.setState(tsError);
        if (m_hooks.writeErrorLog) {
            try {
                m_hooks.writeErrorLog(kMissingClientLine);
            } catch (...) {
                // A log that cannot be written must not stop the launcher.
            }
        }
        return false;
    }

    // Set only once the client file was found, so a press that failed above does not by itself
    // make the next one re-check the version.
    m_gameStarted = true;
    m_taskbar.setState(tsNoProgress);
    m_system.shellRun(client, ClientParameters(m_tokens, debugLogEnabled), roElevate);
    if (m_hooks.minimize)
        m_hooks.minimize();
    return true;
}

} // namespace kelra
