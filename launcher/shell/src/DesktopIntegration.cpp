#include "DesktopIntegration.h"

#include <QCoreApplication>
#include <QFile>
#include <kelra/common/ExePath.h>
#include <kelra/launcher/GameLauncher.h>

namespace kelra::launcher {

DesktopEntry LauncherDesktopEntry()
{
    DesktopEntry entry;
    entry.id = kDesktopEntryId;
    entry.name = kApplicationTitle;
    entry.comment = "News, updates and the start of Vardo2";
    entry.executable = ExecutablePath();
    // What Qt puts in WM_CLASS as the class: the application's name.
    entry.windowClass = QCoreApplication::applicationName().toStdString();
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QFile file(QStringLiteral(":/desktop/launcher-%1.png").arg(size));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray png = file.readAll();
            entry.icons.push_back({size, std::string(png.constData(), static_cast<std::size_t>(png.size()))});
        }
    }
    return entry;
}

void InstallDesktopEntryQuietly(const DesktopEntry& entry) noexcept
{
    try {
        InstallDesktopEntry(entry);
    } catch (...) {
        // Nothing to tell the player; the launcher works the same without it.
    }
}

} // namespace kelra::launcher
