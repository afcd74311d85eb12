#pragma once
// The options dialog as plain data: the state of every control, how stored values set it
// (LoadOptions) and which values it gives back (SaveOptions). The window only shows this state
// and hands the player's changes back.

#include "kelra/options/ConfigFiles.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kelra::options {

// Items of the choice lists, in the order shown.
inline constexpr std::array<std::string_view, 2> kModoJanelaItems{"Tela Cheia", "Janela"};
inline constexpr std::array<std::string_view, 2> kModeIMEItems{"IME Interno", "IME Externo"};
inline constexpr std::array<std::string_view, 3> kFrequencyItems{"60", "72", "75"};
inline constexpr std::array<std::string_view, 5> kGammaItems{"1", "2", "3", "4", "5"};
inline constexpr std::array<std::string_view, 3> kFogItems{"Baixa", "Média", "Alta"};
inline constexpr std::array<std::string_view, 3> kTnlItems{"Automático", "CPU", "GPU"};
inline constexpr std::array<std::string_view, 6> kShadowItems{"Nenhum", "Muito Baixa", "Baixa",
                                                              "Média",  "Boa",         "Alta"};

inline constexpr int kSliderMin = 0;
inline constexpr int kSliderMax = 5;
inline constexpr int kNoSelection = -1;

// Index of the item at index `index`, or kNoSelection when out of range.
int ClampSelection(int index, int count);
// Slider position of a stored whole number.
int ClampSlider(int position);

// Every control's state. Choice lists hold the selected index (kNoSelection for none).
struct OptionsControls
{
    // "Opções Gerais"
    int modoJanela = kNoSelection;
    int modeIME = kNoSelection;
    bool softwareCursor = false;
    bool debugLog = false;
    // "Exibição": the two parallel lists, "%dx%d" shown and "%d,%d" stored.
    std::vector<std::string> resolutions;
    std::vector<std::string> listResolutions;
    int resolutionsIndex = kNoSelection;
    int listResolutionsIndex = kNoSelection;
    int frequency = kNoSelection;
    int gamma = kNoSelection;
    // "Gráfico"
    int fog = kNoSelection;
    int tnl = kNoSelection;
    int shadow = kNoSelection;
    // "Áudio"
    int bgmPosition = 0;
    int sfxPosition = 0;

    friend bool operator==(const OptionsControls&, const OptionsControls&) = default;
};

class OptionsModel
{
public:
    OptionsControls& controls() { return m_controls; }
    const OptionsControls& controls() const { return m_controls; }

    // Fills the two resolution lists from the display modes, in the order they come: modes
    // whose width plus height is below 1400 are left out, each size appears once.
    void FillResolutions(const std::vector<ScreenSize>& modes);

    // Sets the controls from the launcher settings file (creating missing files). The first
    // error (a volume that is not a whole number, a file that cannot be created) ends the
    // loading silently; controls after that point keep their state.
    void LoadOptions(const LauncherConfig& config) noexcept;

    // The player picked entry `index` of the shown list: the stored list follows.
    void ResolutionsSelect(int index);

    void setBgmPosition(int position) { m_controls.bgmPosition = ClampSlider(position); }
    void setSfxPosition(int position) { m_controls.sfxPosition = ClampSlider(position); }

    // The game configuration file's lines for the current state. A choice list with nothing
    // selected gives no line (the resolution included).
    std::vector<OptionValue> gameConfigLines() const;
    // The keys written into the launcher settings file, in the order they are written.
    std::vector<OptionValue> launcherSettingsWrites() const;

    // Writes the launcher settings keys (one replacement of that file), then replaces the game
    // configuration file whole. Errors are swallowed; false when any step failed. Neither file
    // is ever left truncated: a failed step keeps that file's previous content.
    bool SaveOptions(const LauncherConfig& config) noexcept;

private:
    OptionsControls m_controls;
};

} // namespace kelra::options
