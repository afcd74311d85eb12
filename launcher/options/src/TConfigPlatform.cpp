/*
 * Supplies the dialog with what it needs from the running system: the display modes, and a
 * function that measures the whole desktop.
 */
#include "kelra/launcher/TConfig.h"
#include "kelra/platform/Platform.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace kelra::options {

namespace {

std::vector<ScreenSize> platformModes()
{
    std::vector<ScreenSize> modes;
    for (const auto& mode : kelra::DisplayModes())
        modes.push_back({mode.width, mode.height});
    return modes;
}

} // namespace

// The platform's answer is used only if both sides are positive. Otherwise each screen is scaled
// to device pixels and united: a single 1280x720 screen at ratio 1.5 gives 1920x1080, and no
// screens give 0x0.
ScreenSize VirtualDesktop()
{
    const auto size = kelra::VirtualScreenSize();
    if (size.width > 0 && size.height > 0)
        return {size.width, size.height};
    // The toolkit's geometry is in its own scaled units; the game counts device pixels.
    QRect united;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        united |= QRect(qRound(g.x() * ratio), qRound(g.y() * ratio), qRound(g.width() * ratio),
                        qRound(g.height() * ratio));
    }
    return {united.width(), united.height()};
}

// VirtualDesktop is passed as a function, not called here.
TConfig::TConfig(std::filesystem::path launcherFolder, QWidget* parent)
    : TConfig(std::move(launcherFolder), platformModes(), VirtualDesktop, parent)
{}

} // namespace kelra::options
