#pragma once
// The launcher's options dialog. Created once at start-up, it loads its controls from the
// launcher settings file then and keeps them for the launcher's life; every close writes the
// choices into the game configuration file and the launcher settings file. There is no OK or
// Cancel: closing always saves.

#include "kelra/options/ConfigFiles.h"
#include "kelra/options/OptionsModel.h"

#include <QDialog>
#include <filesystem>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QSlider;
class QTabWidget;

namespace kelra::options {

// The virtual desktop (the union of all screens) for the files' defaults: from the X server
// when one answers, else from the toolkit's screens (a Wayland session without XWayland).
ScreenSize VirtualDesktop();

class TConfig : public QDialog
{
    Q_OBJECT

public:
    // Display modes and the desktop size come from the platform.
    explicit TConfig(std::filesystem::path launcherFolder, QWidget* parent = nullptr);
    // Display modes and the desktop size given by the caller.
    TConfig(std::filesystem::path launcherFolder, std::vector<ScreenSize> modes,
            LauncherConfig::DesktopSize desktopSize, QWidget* parent = nullptr);
    TConfig(LauncherConfig config, std::vector<ScreenSize> modes, QWidget* parent = nullptr);
    ~TConfig() override;

    // Shows the dialog modally, centred over the launcher's window (or the screen when there is
    // none), and returns when the player has closed it and the choices are saved.
    void showModalOver(QWidget* launcherWindow);
    // showModalOver the parent window given at construction.
    void ShowModal() { showModalOver(parentWidget()); }

    const OptionsModel& model() const { return m_model; }
    const LauncherConfig& config() const { return m_config; }

    // The size the dialog's client area always has.
    static constexpr int kClientWidth = 481;
    static constexpr int kClientHeight = 225;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FillResolutions();
    void LoadOptions();
    void ResolutionsSelect(int index);
    void FormClose();
    void SaveOptions();

    void buildControls();
    void showModel();
    void takeControls();

    LauncherConfig m_config;
    std::vector<ScreenSize> m_modes;
    OptionsModel m_model;
    bool m_open = false;

    // Controls, named as the launcher's forms always named them.
    QTabWidget* ConfigControl = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QWidget* TabSheet4 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ModoJanela = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* ModeIME = nullptr;
    QLabel* Label3 = nullptr;
    QCheckBox* SoftwareCursor = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* Resolutions = nullptr;
    QLabel* Label5 = nullptr;
    QComboBox* Frequency = nullptr;
    QLabel* Label6 = nullptr;
    QComboBox* Gamma = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QComboBox* Shadow = nullptr;
    QComboBox* TNL = nullptr;
    QComboBox* FOG = nullptr;
    QLabel* lblInfo = nullptr;
    QSlider* BGMTrackBar = nullptr;
    QSlider* SFXTrackBar = nullptr;
    QListWidget* ListResolutions = nullptr;
    QLabel* Label12 = nullptr;
    QCheckBox* DebugLog = nullptr;
};

} // namespace kelra::options
