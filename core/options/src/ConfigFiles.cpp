/*
 * Builds the text of the two option files and gives access to the settings file of one launcher
 * folder. The default texts come from small tables of key, separator and value, while the save
 * text is laid out from the lines the caller hands over. LauncherConfig holds the folder and a way
 * to ask for the desktop size. A read first creates whichever file is missing and then looks the
 * key up on disk; a write goes straight to the settings file through the profile functions. No
 * file content is kept between calls, so a read sees what is on disk at that moment.
 */
#include "kelra/options/ConfigFiles.h"

#include "kelra/common/AtomicFile.h"
#include "kelra/options/ProfileFile.h"

#include <stdexcept>
#include <system_error>

namespace kelra::options {

namespace {

constexpr const char* kEol = "\r\n";

// One row of a default file. The separator is stored per row because the blanks and tabs differ
// from key to key.
struct FormLine
{
    const char* key;
    const char* separator;
    const char* value; // nullptr: the desktop's width or height
};

} // namespace

std::string DefaultLauncherSettingsText(ScreenSize desktop)
{
    const std::string width = std::to_string(desktop.width);
    const std::string height = std::to_string(desktop.height);
    // The separator after "=" is a blank for some keys and a tab for others; kept exactly.
    const FormLine lines[] = {
        {"WIDTH", " = ", nullptr},       {"HEIGHT", " = ", nullptr},
        {"BPP", " =\t", "16"},           {"FREQUENCY", " = ", "60"},
        {"SOFTWARE_CURSOR", " = ", "0"}, {"VISIBILITY", " =\t", "3"},
        {"SOFTWARE_TILING", " = ", "0"}, {"SHADOW_LEVEL", " =\t", "5"},
        {"MUSIC_VOLUME", " =\t", "5"},   {"VOICE_VOLUME", " =\t", "5"},
        {"GAMMA", " =\t", "1"},          {"USE_DEFAULT_IME", " = ", "0"},
    };
    std::string text = "[LauncherConfig]";
    text += kEol;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        text += lines[i].key;
        text += lines[i].separator;
        // A null value stands for the width in row 0 and for the height in any other row, so WIDTH
        // must stay first. On a 1920x1080 desktop the first two lines become "WIDTH = 1920" and
        // "HEIGHT = 1080".
        text += lines[i].value ? lines[i].value : (i == 0 ? width : height);
        text += kEol;
    }
    return text;
}

// Carries the same keys and values as the launcher defaults, but without a section header or
// equals signs; blanks alone part key and value.
std::string DefaultGameConfigText(ScreenSize desktop)
{
    const std::string width = std::to_string(desktop.width);
    const std::string height = std::to_string(desktop.height);
    const FormLine lines[] = {
        {"WIDTH", "  ", nullptr},
        {"HEIGHT", " ", nullptr},
        {"BPP", "  ", "16"},
        {"FREQUENCY", "  ", "60"},
        {"SOFTWARE_CURSOR", "  ", "0"},
        {"VISIBILITY", " ", "3"},
        {"SOFTWARE_TILING", "  ", "0"},
        {"SHADOW_LEVEL", " ", "5"},
        {"MUSIC_VOLUME", " ", "5"},
        {"VOICE_VOLUME", " ", "5"},
        {"GAMMA", "  ", "1"},
        {"USE_DEFAULT_IME", "  ", "0"},
    };
    std::string text;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        text += lines[i].key;
        text += lines[i].separator;
        text += lines[i].value ? lines[i].value : (i == 0 ? width : height);
        text += kEol;
    }
    return text;
}

std::string GameConfigSaveText(const std::vector<OptionValue>& lines)
{
    // Blanks between key and value in the saved form; WINDOWED has one more before 0.
    const auto blanksFor = [](const OptionValue& line) -> std::size_t {
        const std::string& k = line.key;
        if (k == "WIDTH" || k == "USE_DEFAULT_IME")
            return 14;
        if (k == "WINDOWED")
            return line.value == "1" ? 13 : 14;
        if (k == "HEIGHT" || k == "BPP" || k == "FREQUENCY" || k == "SOFTWARE_CURSOR" ||
            k == "VISIBILITY" || k == "SOFTWARE_TILING" || k == "SHADOW_LEVEL" ||
            k == "MUSIC_VOLUME" || k == "VOICE_VOLUME" || k == "GAMMA")
            return 13;
        // An unlisted key ends the whole build, so a key added to the model's game lines needs its
        // blanks defined here too.
        throw std::invalid_argument("game configuration has no key " + k);
    };
    std::string text;
    for (const auto& line : lines) {
        text += line.key;
        text.append(blanksFor(line), ' ');
        text += line.value;
        text += kEol;
    }
    return text;
}

LauncherConfig::LauncherConfig(std::filesystem::path folder, DesktopSize desktopSize)
    : m_folder(std::move(folder)), m_desktopSize(std::move(desktopSize))
{}

// The size is captured by value, so every later creation uses this same size.
LauncherConfig::LauncherConfig(std::filesystem::path folder, ScreenSize desktop)
    : LauncherConfig(std::move(folder), [desktop] { return desktop; })
{}

void LauncherConfig::createMissingFiles() const
{
    // Existence is checked on every call: a file deleted while the launcher runs comes back.
    // A file that exists is taken as it is, whatever it holds.
    const auto missing = [](const std::filesystem::path& p) {
        std::error_code ec;
        const bool found = std::filesystem::exists(p, ec);
        // Just a plain "not there" counts as missing. Any other lookup error throws, so a file
        // that cannot be reached is not taken for absent and replaced with defaults.
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw std::system_error(ec, "cannot look up " + p.string());
        return !found;
    };
    bool desktopKnown = false;
    ScreenSize desktop;
    // Asks for the desktop size at most once per call, so two files created together carry the
    // same numbers. An empty callable gives 0 by 0.
    const auto desktopSize = [&] {
        if (!desktopKnown) {
            desktop = m_desktopSize ? m_desktopSize() : ScreenSize{};
            desktopKnown = true;
        }
        return desktop;
    };
    if (missing(launcherSettingsPath()))
        WriteFileAtomically(launcherSettingsPath(), DefaultLauncherSettingsText(desktopSize()));
    if (missing(gameConfigPath()))
        WriteFileAtomically(gameConfigPath(), DefaultGameConfigText(desktopSize()));
}

std::string LauncherConfig::ReadLauncherConfig(std::string_view section, std::string_view key) const
{
    // Creation comes first, so the very first read already finds the defaults. This also means
    // that a read can write to the disk and can throw.
    createMissingFiles();
    return readProfileString(launcherSettingsPath(), section, key, "");
}

void LauncherConfig::WriteLauncherConfig(std::string_view section, std::string_view key,
                                         std::string_view value) const
{
    WriteLauncherConfig(section, {OptionValue{std::string(key), std::string(value)}});
}

void LauncherConfig::WriteLauncherConfig(std::string_view section,
                                         const std::vector<OptionValue>& keyValues) const
{
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(keyValues.size());
    for (const auto& kv : keyValues)
        pairs.emplace_back(kv.key, kv.value);
    // Defaults are not filled in on this path: if the settings file is absent, the new one holds
    // just the given keys.
    writeProfileStrings(launcherSettingsPath(), section, pairs);
}

bool LauncherConfig::LoadDebugLogSetting() const noexcept
{
    try {
        // The default text has no such key, so a freshly created file reads as "" and gives false.
        return ReadLauncherConfig(kLauncherConfigSection, "SOFTWARE_DEBUGLOG") == "1";
    } catch (...) {
        return false;
    }
}

} // namespace kelra::options
