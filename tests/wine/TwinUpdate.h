#pragma once
// The engine's command line run twice on twin installations: the Linux kelra2update on one
// copy, the Windows kelra2update.exe under wine64 on the other, against the same server. A
// case then shows that the Windows program does what the Linux one does: the exit status, the
// page calls, the error-log lines and what ends up on the disk.

#include "kelra/common/Crc32.h"
#include "kelra/test/TempDir.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kelra::test {

inline std::string Crc(const std::string& content)
{
    return CrcText(CRC32Update(0xFFFFFFFFu, content.data(), content.size()) ^ 0xFFFFFFFFu);
}

enum class Side { Linux, Windows };
const char* SideName(Side side);

struct UpdateRun
{
    bool exited = false;
    int exitCode = -1;
    std::vector<std::string> lines;   // standard output, one line each (line ends removed)
    std::vector<std::string> logLines; // kelra2update.err, each without its date and time
    std::string errors;               // standard error, for failure messages
};

// The page calls that do not depend on timing: a transfer's progress text and the two bar
// calls made with it (how many and which depends on the network's chunks and the clock) left
// out.
std::vector<std::string> StablePageCalls(const std::vector<std::string>& lines);

// What the launcher keeps beside the game; left out when an installation is compared with a
// game build.
bool IsLauncherFile(const std::string& relative);

// The installation's files that are not the launcher's own (its settings, the options files,
// the browser's runtime folder, what a self-update leaves, the installer's uninstaller).
std::map<std::string, std::string> GameFiles(const std::filesystem::path& root);

// Relative path -> content of every file ("/" for a folder). The executable bit is not part
// of it: Windows has none.
std::map<std::string, std::string> Tree(const std::filesystem::path& root,
                                        bool skipLauncherFiles);

// For failure messages: the names that differ between two trees, the lines where two
// lists of lines part.
std::string TreeDifferences(const std::map<std::string, std::string>& actual,
                            const std::map<std::string, std::string>& expected);
std::string LineDifferences(const std::vector<std::string>& actual,
                            const std::vector<std::string>& expected);

class TwinInstallations
{
public:
    inline static const std::string kLauncher = "launcher build 7\n";
    // The updater image the Linux tool writes as ZulLauncher: records how it was started
    // (the record appears whole: written aside, then renamed).
    inline static const std::string kUpdaterScript =
        "#!/bin/sh\nd=$(dirname \"$0\")\nfor a in \"$@\"; do echo \"$a\"; done > "
        "\"$d/handed-over.part\"\n"
        "mv \"$d/handed-over.part\" \"$d/handed-over\"\n";

    // `name` is the installation's path below each side's folder, non-ASCII on purpose.
    explicit TwinInstallations(const std::string& name = "Jogos/Vardo2 A\xc3\xa7\xc3\xa3o");

    std::filesystem::path folder(Side side) const;
    // Writes the same file into both installations.
    void write(const std::string& relative, const std::string& content) const;
    // The deployment settings of both; the stall time in seconds.
    void settings(const std::string& baseUrl, const std::string& password, int stallSeconds = 10);
    // Puts each side's updater in place, so a run writes nothing unless an item needs it.
    void placeUpdaters() const;

    // With `prefix`, the Linux tool is started through it (e.g. as another user).
    UpdateRun run(Side side, const std::vector<std::string>& prefix = {}) const;
    const std::filesystem::path& root() const { return m_dir.path(); }
    // "NAME=value" entries added to the Windows tool's environment.
    std::vector<std::string> windowsEnv;
    // The installation's files, kelra2update.err left out.
    std::map<std::string, std::string> snapshot(Side side) const;

private:
    TempDir m_dir;
    std::string m_name;
};

// The Windows updater stand-in of the win64 build (it records how it was started).
std::filesystem::path WindowsUpdaterImage();

} // namespace kelra::test
