#pragma once
// TConfig on Windows: the options dialog as a dialog resource, showing the options model
// (kelra/options/OptionsModel.h) that the Qt dialog shows on Linux. Created once at start-up
// (FillResolutions, then LoadOptions); every close saves, there is no OK or Cancel.

#include <windows.h>

#include <array>
#include <functional>
#include <kelra/options/ConfigFiles.h>
#include <kelra/options/OptionsModel.h>
#include <kelra/winui/WinHandles.h>
#include <vector>

namespace kelra::winui {

// Places in pixels: pages, rows and controls as the launcher's forms always had them.
namespace config_look {
inline constexpr int kClientWidth = 481;
inline constexpr int kClientHeight = 225;
inline constexpr RECT kPages{8, 8, 8 + 465, 8 + 185};
inline constexpr POINT kInfo{8, 201};
inline constexpr int kLabelX = 16;
inline constexpr int kControlX = 225;
inline constexpr int kChoiceWidth = 128;
inline constexpr int kChoiceHeight = 21;
inline constexpr int kSliderWidth = 150;
inline constexpr int kSliderHeight = 36;
inline constexpr RECT kListResolutions{317, 171, 317 + 121, 171 + 1};
} // namespace config_look

// The display modes of the current display device (EnumDisplaySettings, no device name).
std::vector<options::ScreenSize> SystemDisplayModes();
// The virtual screen: the files' defaults on a first start.
options::ScreenSize VirtualDesktop();

class ConfigDialog
{
public:
    ConfigDialog(options::LauncherConfig config, std::vector<options::ScreenSize> modes);

    // Shows the dialog modally, centred over the owner (the screen when there is none), and
    // returns once the player has closed it and the choices are saved.
    void ShowModal(HWND owner);

    const options::OptionsModel& model() const { return m_model; }
    const options::LauncherConfig& config() const { return m_config; }
    // The open dialog (nullptr when closed) and its pages, in page order.
    HWND window() const { return m_window; }
    const std::array<HWND, 4>& pages() const { return m_pages; }
    int activePage() const { return m_activePage; }

    // Called once the dialog is up, on every showing (tests drive it from there).
    void setOnShown(std::function<void(ConfigDialog&)> onShown) { m_onShown = std::move(onShown); }

private:
    static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    static INT_PTR CALLBACK PageProcedure(HWND window, UINT message, WPARAM wParam,
                                          LPARAM lParam);
    INT_PTR onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void onInit(HWND owner);
    void buildPages();
    void placeControls();
    void fillControls();
    void showModel();
    void takeControls();
    void selectPage(int page);
    void ResolutionsSelect();
    void FormClose();
    HWND control(int id) const;

    options::LauncherConfig m_config;
    std::vector<options::ScreenSize> m_modes;
    options::OptionsModel m_model;
    HWND m_window = nullptr;
    HWND m_owner = nullptr;
    std::array<HWND, 4> m_pages{};
    int m_activePage = 0;
    win32::UniqueFont m_font;     // every control's, while the dialog is open
    win32::UniqueFont m_infoFont; // the build line's
    std::function<void(ConfigDialog&)> m_onShown;
};

} // namespace kelra::winui
