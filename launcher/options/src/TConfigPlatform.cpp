#include "kelra/launcher/TConfig.h"
#include "kelra/platform/Platform.h"

namespace kelra::options {

namespace {

std::vector<ScreenSize> platformModes()
{
    std::vector<ScreenSize> modes;
    for (const auto& mode : kelra::DisplayModes())
        modes.push_back({mode.width, mode.height});
    return modes;
}

ScreenSize platformDesktop()
{
    const auto size = kelra::VirtualScreenSize();
    return {size.width, size.height};
}

} // namespace

TConfig::TConfig(std::filesystem::path launcherFolder, QWidget* parent)
    : TConfig(std::move(launcherFolder), platformModes(), platformDesktop, parent)
{}

} // namespace kelra::options
