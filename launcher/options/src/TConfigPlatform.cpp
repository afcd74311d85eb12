#include "kelra/launcher/TConfig.h"
#include "kelra/platform/Platform.h"

namespace kelra {

namespace {

std::vector<options::ScreenSize> platformModes()
{
    std::vector<options::ScreenSize> modes;
    for (const auto& mode : DisplayModes())
        modes.push_back({mode.width, mode.height});
    return modes;
}

options::ScreenSize platformDesktop()
{
    const auto size = VirtualScreenSize();
    return {size.width, size.height};
}

} // namespace

TConfig::TConfig(std::filesystem::path launcherFolder, QWidget* parent)
    : TConfig(std::move(launcherFolder), platformModes(), platformDesktop, parent)
{}

} // namespace kelra
