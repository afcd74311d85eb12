#include "kelra/updater/ZulLauncherWindow.h"

#include "kelra/common/ErrorLog.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Thread.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QPointer>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kelra {

namespace {

QImage LoadBackground()
{
    return QImage(QStringLiteral(":/updater/background.png"));
}

} // namespace

T_ZulLauncher::T_ZulLauncher(ZulLauncherServices services, QWidget* parent)
    : ShapedWindow(LoadBackground(), parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("_ZulLauncher"));
    setWindowTitle(QStringLiteral("_ZulLauncher"));

    LOGO = new QLabel(this);
    LOGO->setObjectName(QStringLiteral("LOGO"));
    LOGO->setGeometry(60, 56, 180, 100);
    LogoMovie = new QMovie(QStringLiteral(":/updater/logo.gif"), QByteArray(), this);
    // The reader cannot seek in a GIF; with the frames kept the movie can begin at frame 31.
    LogoMovie->setCacheMode(QMovie::CacheAll);
    LOGO->setMovie(LogoMovie);
    LogoMovie->jumpToFrame(31);
    LogoMovie->start();

    DESC_LOGO = new QLabel(this);
    DESC_LOGO->setObjectName(QStringLiteral("DESC_LOGO"));
    DESC_LOGO->setGeometry(96, 162, 109, 18);
    DESC_LOGO->setPixmap(QPixmap(QStringLiteral(":/updater/caption.png")));

    INFO = new QLabel(QString::fromUtf8(kTextChecking), this);
    INFO->setObjectName(QStringLiteral("INFO"));
    INFO->setGeometry(8, 208, 284, 13);
    INFO->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    INFO->setFont(font);
    QPalette palette = INFO->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 255, 198));
    INFO->setPalette(palette);

    TimerToClose = new QTimer(this);
    TimerToClose->setObjectName(QStringLiteral("TimerToClose"));
    TimerToClose->setInterval(3000);
    TimerToClose->setSingleShot(true);
    connect(TimerToClose, &QTimer::timeout, this, &T_ZulLauncher::TimerToCloseTimer);

    centreOnScreen();
    FormCreate();
}

T_ZulLauncher::~T_ZulLauncher()
{
    // In the program the check has long ended when the window goes; elsewhere (tests) do not
    // pull the window from under a check that is still talking to it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!m_finished->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void T_ZulLauncher::FormCreate()
{
    setStayOnTop(true);
    // The stamp is made before the worker starts, so it is there whenever the worker needs it.
    m_requestStamp = MakeRequestStamp();
    if (!m_services.startCheck || !m_services.http || !m_services.system)
        return;
    m_updater = std::make_unique<ZulUpdater>(
        UpdaterSetup{m_services.folder, m_services.updateBaseUrl, m_requestStamp},
        *m_services.http, *m_services.system, static_cast<UpdaterHost&>(*this));
    m_finished->store(false);
    ZulUpdater* updater = m_updater.get();
    auto finished = m_finished;
    TThread::Run([updater, finished]() {
        updater->CheckForUpdate();
        finished->store(true);
    });
}

void T_ZulLauncher::ShowOutcome(const std::string& text)
{
    QPointer<T_ZulLauncher> self(this);
    const QString info = QString::fromStdString(text);
    m_ui.post([self, info]() {
        if (!self)
            return;
        self->INFO->setText(info);
        self->LogoMovie->setPaused(true); // keeps showing the frame it had reached
        self->TimerToClose->start();
    });
}

void T_ZulLauncher::ReportProgress(int maximum, int position)
{
    Taskbar* taskbar = m_services.taskbar;
    if (!taskbar)
        return;
    m_ui.post([taskbar, maximum, position]() { ReportTaskbarProgress(*taskbar, maximum, position); });
}

void T_ZulLauncher::TaskbarError()
{
    Taskbar* taskbar = m_services.taskbar;
    if (!taskbar)
        return;
    m_ui.post([taskbar]() { taskbar->setState(tsError); });
}

void T_ZulLauncher::LogError(const std::string& line)
{
    if (m_services.log) {
        m_services.log(line);
        return;
    }
    try {
        WriteErrorLog(line);
    } catch (...) {
        // A log that cannot be written must not keep the outcome from the player.
    }
}

void T_ZulLauncher::Wait(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void T_ZulLauncher::EndProgram()
{
    if (m_services.endProgram) {
        m_services.endProgram();
        return;
    }
    std::_Exit(0);
}

void T_ZulLauncher::TimerToCloseTimer()
{
    if (m_services.closeProgram) {
        m_services.closeProgram();
        return;
    }
    QApplication::exit(0);
}

} // namespace kelra
