/*
 * Translates between the state of the option controls and the text values in the option files.
 * Loading reads each key through LauncherConfig and turns it into a list index, a flag or a slider
 * position; saving goes the other way and builds key and value pairs from the controls. The
 * resolution lists have to be filled before loading, because the stored size is looked up in them.
 * Both files are written from the same pairs, with the debug log key left out of the game
 * configuration.
 */
#include "kelra/options/OptionsModel.h"

#include "kelra/common/AtomicFile.h"
#include "kelra/common/Text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <stdexcept>

namespace kelra::options {

namespace {

// Stored values of the choice lists whose items are not the values themselves.
constexpr std::array<std::string_view, 3> kFogValues{"1", "2", "3"};
// A value's position in these tables is the index of the matching list item, so order and length
// must follow the item lists in the header. Tnl index 2, shown as "GPU", is stored as "2", while
// fog index 0, shown as "Baixa", is stored as "1".
constexpr std::array<std::string_view, 3> kTnlValues{"0", "1", "2"};
constexpr std::array<std::string_view, 6> kShadowValues{"0", "1", "2", "3", "4", "5"};

// Index of the value that equals `stored` exactly, or kNoSelection.
template <std::size_t N>
int indexOf(const std::array<std::string_view, N>& values, const std::string& stored)
{
    const auto it = std::find(values.begin(), values.end(), stored);
    return it == values.end() ? kNoSelection : static_cast<int>(it - values.begin());
}

// Selects the entry matching `stored`; a value matching none leaves the list as it was.
template <std::size_t N>
void select(int& selection, const std::array<std::string_view, N>& values,
            const std::string& stored)
{
    const int index = indexOf(values, stored);
    if (index != kNoSelection)
        selection = index;
}

// A whole decimal number with an optional sign, within 32 bits; anything else is an error.
int parseWholeNumber(const std::string& text)
{
    std::string_view digits = text;
    // std::from_chars accepts a minus sign but no plus, so a leading plus is removed by hand.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    long long value = 0;
    const auto* first = digits.data();
    const auto* last = digits.data() + digits.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // Comparing the end pointer rejects trailing characters, so "3a" fails instead of reading as
    // 3. The wider type lets a number just beyond the int range be noticed before the cast.
    if (digits.empty() || ec != std::errc() || end != last || value < INT_MIN || value > INT_MAX)
        throw std::invalid_argument("not a whole number: \"" + text + "\"");
    return static_cast<int>(value);
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

// Decides whether a choice list gives a key on saving: kNoSelection and an index past the end both
// give false.
bool inRange(int index, std::size_t count)
{
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

} // namespace

int ClampSelection(int index, int count)
{
    return (index >= 0 && index < count) ? index : kNoSelection;
}

int ClampSlider(int position)
{
    return std::clamp(position, kSliderMin, kSliderMax);
}

void OptionsModel::FillResolutions(const std::vector<ScreenSize>& modes)
{
    for (const auto& mode : modes) {
        // The limit itself passes: 800x600 adds up to exactly 1400 and stays, while 640x480 gives
        // 1120 and is left out.
        if (mode.width + mode.height < 1400)
            continue;
        std::string label = std::to_string(mode.width) + "x" + std::to_string(mode.height);
        // The search covers entries from earlier calls as well, so filling the lists again adds
        // just the sizes not yet present.
        if (std::find(m_controls.resolutions.begin(), m_controls.resolutions.end(), label) !=
            m_controls.resolutions.end())
            continue;
        // Both lists must grow together, since one index has to name the same size in each of
        // them.
        m_controls.resolutions.push_back(std::move(label));
        m_controls.listResolutions.push_back(std::to_string(mode.width) + "," +
                                             std::to_string(mode.height));
    }
}

void OptionsModel::LoadOptions(const LauncherConfig& config) noexcept
{
    auto& c = m_controls;
    const auto read = [&config](const char* key) {
        return config.ReadLauncherConfig(kLauncherConfigSection, key);
    };
    try {
        // Puts the two keys into the form of the stored list, so 1280 and 720 give "1280,720". If
        // no entry matches, the earlier selection stays.
        const std::string wanted = read("WIDTH") + "," + read("HEIGHT");
        for (std::size_t i = 0; i < c.listResolutions.size(); ++i) {
            if (equalsNoCase(c.listResolutions[i], wanted)) {
                c.listResolutionsIndex = static_cast<int>(i);
                break;
            }
        }
        c.resolutionsIndex = c.listResolutionsIndex;

        select(c.frequency, kFrequencyItems, read("FREQUENCY"));
        select(c.gamma, kGammaItems, read("GAMMA"));

        const std::string music = read("MUSIC_VOLUME");
        const std::string voice = read("VOICE_VOLUME");
        // An absent volume reads as empty text, which does not parse, so loading ends here with
        // resolution, frequency and gamma already handled. Whole numbers beyond the slider are
        // accepted and clamped: 9 becomes 5.
        c.bgmPosition = ClampSlider(parseWholeNumber(music));
        c.sfxPosition = ClampSlider(parseWholeNumber(voice));

        c.softwareCursor = read("SOFTWARE_CURSOR") == "1";
        c.debugLog = read("SOFTWARE_DEBUGLOG") == "1";
        c.modoJanela = read("WINDOWED") == "1" ? 1 : 0;
        // The stored flag runs against the list index: "1" selects index 0, the internal IME, and
        // anything else selects index 1. The write side turns it back the same way.
        c.modeIME = read("USE_DEFAULT_IME") == "1" ? 0 : 1;
        select(c.fog, kFogValues, read("VISIBILITY"));
        select(c.tnl, kTnlValues, read("SOFTWARE_TILING"));
        select(c.shadow, kShadowValues, read("SHADOW_LEVEL"));
    } catch (...) {
        // The player sees the controls as far as loading got; nothing is reported.
    }
}

void OptionsModel::ResolutionsSelect(int index)
{
    // An index outside the lists clears both selections, and saving then writes neither WIDTH nor
    // HEIGHT.
    m_controls.resolutionsIndex =
        ClampSelection(index, static_cast<int>(m_controls.resolutions.size()));
    m_controls.listResolutionsIndex =
        ClampSelection(index, static_cast<int>(m_controls.listResolutions.size()));
}

std::vector<OptionValue> OptionsModel::gameConfigLines() const
{
    std::vector<OptionValue> lines;
    // Filtering the launcher's pairs keeps values and order the same in both files. The vector is
    // a temporary that lives until the loop ends, so its entries can be moved out.
    for (auto& write : launcherSettingsWrites()) {
        if (write.key != "SOFTWARE_DEBUGLOG")
            lines.push_back(std::move(write));
    }
    return lines;
}

std::vector<OptionValue> OptionsModel::launcherSettingsWrites() const
{
    const auto& c = m_controls;
    std::vector<OptionValue> out;
    const auto add = [&out](const char* key, std::string value) {
        out.push_back({key, std::move(value)});
    };
    const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };

    if (inRange(c.listResolutionsIndex, c.listResolutions.size())) {
        const std::string& entry =
            c.listResolutions[static_cast<std::size_t>(c.listResolutionsIndex)];
        // Splits the stored form at the comma: "1280,720" gives WIDTH 1280 and HEIGHT 720. The
        // "%dx%d" list is for display and is not parsed.
        const auto comma = entry.find(',');
        if (comma != std::string::npos) {
            add("WIDTH", Trim(std::string_view(entry).substr(0, comma)));
            add("HEIGHT", Trim(std::string_view(entry).substr(comma + 1)));
        }
    }
    // No control stands behind this key, so each save sets it to 16 whatever the file held before.
    add("BPP", "16");
    if (inRange(c.frequency, kFrequencyItems.size()))
        add("FREQUENCY", std::string(kFrequencyItems[static_cast<std::size_t>(c.frequency)]));
    add("SOFTWARE_CURSOR", flag(c.softwareCursor));
    add("SOFTWARE_DEBUGLOG", flag(c.debugLog));
    if (inRange(c.fog, kFogValues.size()))
        add("VISIBILITY", std::string(kFogValues[static_cast<std::size_t>(c.fog)]));
    if (inRange(c.tnl, kTnlValues.size()))
        add("SOFTWARE_TILING", std::string(kTnlValues[static_cast<std::size_t>(c.tnl)]));
    if (inRange(c.shadow, kShadowValues.size()))
        add("SHADOW_LEVEL", std::string(kShadowValues[static_cast<std::size_t>(c.shadow)]));
    // Clamped again because controls() hands out a writable reference, through which a position
    // can be set without the setters.
    add("MUSIC_VOLUME", std::to_string(ClampSlider(c.bgmPosition)));
    add("VOICE_VOLUME", std::to_string(ClampSlider(c.sfxPosition)));
    if (inRange(c.gamma, kGammaItems.size()))
        add("GAMMA", std::string(kGammaItems[static_cast<std::size_t>(c.gamma)]));
    if (inRange(c.modoJanela, kModoJanelaItems.size()))
        add("WINDOWED", flag(c.modoJanela == 1));
    if (inRange(c.modeIME, kModeIMEItems.size()))
        add("USE_DEFAULT_IME", flag(c.modeIME == 0));
    return out;
}

bool OptionsModel::SaveOptions(const LauncherConfig& config) noexcept
{
    try {
        // The launcher settings first: when they cannot be written the game configuration
        // keeps its previous content too, and the two files do not drift apart.
        config.WriteLauncherConfig(kLauncherConfigSection, launcherSettingsWrites());
        WriteFileAtomically(config.gameConfigPath(), GameConfigSaveText(gameConfigLines()));
        return true;
    } catch (...) {
        // The result does not tell which step failed; the settings file may already hold the new
        // values.
        return false;
    }
}

} // namespace kelra::options
