#include "UpdaterApplication.h"

#include "kelra/common/ErrorLog.h"
#include "kelra/updater/ZulLauncherWindow.h"

#include <QApplication>
#include <QMutex>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace kelra {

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
        WriteErrorLog(std::string(kLogNoWindowSystem) + ": " + reason.simplified().toStdString());
    } catch (...) {
    }
    std::_Exit(0);
}

QtMessageHandler InstallFatalHandler()
{
    g_defaultHandler = qInstallMessageHandler(EndOnFatalMessage);
    return g_defaultHandler;
}

} // namespace

struct UpdaterApplication::Impl
{
    Impl(int& argc, char** argv) : handler(InstallFatalHandler()), app(argc, argv)
    {
        QApplication::setApplicationName(QString::fromUtf8(updater_look::kApplicationTitle));
        QApplication::setApplicationVersion(QStringLiteral("1.0.3.0"));
        QApplication::setOrganizationName(QStringLiteral("Quintor"));
        QGuiApplication::setDesktopFileName(QStringLiteral("ZulLauncher"));
    }

    QtMessageHandler handler; // installed before the application starts its platform
    QApplication app;
};

UpdaterApplication::UpdaterApplication(int& argc, char** argv)
    : m_impl(std::make_unique<Impl>(argc, argv))
{
}

UpdaterApplication::~UpdaterApplication() = default;

void UpdaterApplication::run(ZulLauncherServices services, SystemTaskbar&)
{
    T_ZulLauncher window(std::move(services));
    window.show();
    QApplication::exec();
}

} // namespace kelra
