#pragma once
// The two option files in the launcher's folder: the game client's configuration file
// "kelra2.cfg" (written whole, never read) and the launcher settings file "kelra2.dat" (an INI
// file with the one section [LauncherConfig]). Both are ASCII with CR LF after every line and
// no byte-order mark.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelra::options {

inline constexpr const char* kGameConfigFileName = "kelra2.cfg";
inline constexpr const char* kLauncherSettingsFileName = "kelra2.dat";
inline constexpr const char* kLauncherConfigSection = "LauncherConfig";

struct ScreenSize
{
    int width = 0;
    int height = 0;
    friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

// One option as it is written: key and decimal text.
struct OptionValue
{
    std::string key;
    std::string value;
    friend bool operator==(const OptionValue&, const OptionValue&) = default;
};

// The 13 lines a new launcher settings file starts with.
std::string DefaultLauncherSettingsText(ScreenSize desktop);
// The 12 lines a new game configuration file starts with.
std::string DefaultGameConfigText(ScreenSize desktop);
// The game configuration file as the options dialog writes it: one line per given option, in
// the order given, each key followed by its own run of blanks. Throws std::invalid_argument for
// a key the file does not carry.
std::string GameConfigSaveText(const std::vector<OptionValue>& lines);

// Access to the launcher settings file of one launcher folder. The desktop size is asked for
// only when a missing file has to be created, so a monitor added while the launcher runs
// counts for the next creation.
class LauncherConfig
{
public:
    using DesktopSize = std::function<ScreenSize()>;

    LauncherConfig(std::filesystem::path folder, DesktopSize desktopSize);
    LauncherConfig(std::filesystem::path folder, ScreenSize desktop);

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path gameConfigPath() const { return m_folder / kGameConfigFileName; }
    std::filesystem::path launcherSettingsPath() const
    {
        return m_folder / kLauncherSettingsFileName;
    }

    // Creates whichever of the two files is missing (defaults with the desktop's size), then
    // returns the key's value from the launcher settings file, or "" when it is absent.
    // Throws std::system_error when a missing file cannot be created.
    std::string ReadLauncherConfig(std::string_view section, std::string_view key) const;

    // Sets one key of the launcher settings file. Throws std::system_error on failure.
    void WriteLauncherConfig(std::string_view section, std::string_view key,
                             std::string_view value) const;
    // Sets several keys in order with one replacement of the file: either all of them reach
    // the file or none does.
    void WriteLauncherConfig(std::string_view section,
                             const std::vector<OptionValue>& keyValues) const;

    // True when SOFTWARE_DEBUGLOG reads exactly "1"; false for any other value, an absent key
    // or any error (which is swallowed). The caller raises DebugLogEnabled when true.
    bool LoadDebugLogSetting() const noexcept;

private:
    void createMissingFiles() const;

    std::filesystem::path m_folder;
    DesktopSize m_desktopSize;
};

} // namespace kelra::options
