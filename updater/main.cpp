// ZulLauncher: with "--update", checks the downloaded launcher and puts it in place; with any
// other command line, starts the launcher beside it. Always ends with status 0.

#include "kelra/common/ErrorLog.h"
#include "kelra/common/ExePath.h"
#include "kelra/common/Settings.h"
#include "kelra/net/CurlHttpClient.h"
#include "kelra/platform/Platform.h"
#include "kelra/updater/ZulLauncherWindow.h"
#include "kelra/updater/ZulUpdater.h"

#include <QApplication>
#include <QMutex>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace {

// Why the window system could not be reached: Qt's first word about its platform plugin
// ("could not connect to display :9"), before the general one that follows it.
QString g_platformTrouble;
QMutex g_platformTroubleLock;
QtMessageHandler g_defaultHandler = nullptr;

// Qt ends the process through abort() when no platform plugin starts: no DISPLAY or
// WAYLAND_DISPLAY, a display that does not answer, a display that goes away. The updater ends
// with status 0 whatever happens, and the reason belongs in its log, once. A kill at any moment
// of the replacement leaves a launcher in place, so ending here is as safe as ending anywhere.
void EndOnFatalMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (context.category && QByteArray(context.category).startsWith("qt.qpa")) {
            QMutexLocker lock(&g_platformTroubleLock);
            if (g_platformTrouble.isEmpty())
                g_platformTrouble = message;
        }
        if (g_defaultHandler)
            g_defaultHandler(type, context, message);
        else
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    QString reason;
    {
        QMutexLocker lock(&g_platformTroubleLock);
        reason = g_platformTrouble.isEmpty() ? message.section(QLatin1Char('\n'), 0, 0)
                                             : g_platformTrouble;
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    try {
        kelra::WriteErrorLog(std::string(kelra::kLogNoWindowSystem) + ": " +
                             reason.simplified().toStdString());
    } catch (...) {
    }
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace kelra;
    try {
        SetErrorLogName(kUpdaterLogName);
        const auto folder = ExecutableFolder();
        if (!IsUpdateRequest(argc, argv)) {
            OsSystem system;
            StartLauncherIfPresent(folder, system);
            return 0;
        }

        g_defaultHandler = qInstallMessageHandler(EndOnFatalMessage);
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("ZulLauncher"));
        QApplication::setApplicationVersion(QStringLiteral("1.0.3.0"));
        QApplication::setOrganizationName(QStringLiteral("Quintor"));
        QGuiApplication::setDesktopFileName(QStringLiteral("ZulLauncher"));

        const DeploymentSettings settings = LoadDeploymentSettings();
        CurlHttpClientOptions options;
        options.connectTimeout = std::chrono::seconds(settings.connectTimeoutSeconds);
        options.stallTime = std::chrono::seconds(settings.stallTimeoutSeconds);
        options.maxTextBytes = settings.listSizeLimitBytes();
        CurlHttpClient http(options);
        OsSystem system;
        SystemTaskbar taskbar("ZulLauncher.desktop");
        taskbar.InitTaskbar();

        ZulLauncherServices services;
        services.folder = folder;
        services.updateBaseUrl = settings.updateBaseUrl;
        services.http = &http;
        services.system = &system;
        services.taskbar = &taskbar;
        T_ZulLauncher window(std::move(services));
        window.show();
        QApplication::exec();
    } catch (...) {
        // Nothing is shown and nothing is left half-done that a status could tell about.
    }
    return 0;
}
