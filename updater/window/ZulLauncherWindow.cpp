#include "kelra/updater/ZulLauncherWindow.h"

#include <QApplication>
#include <QFont>
#include <QPalette>

namespace kelra {

namespace look = updater_look;

namespace {

QImage LoadBackground()
{
    return QImage(QStringLiteral(":/updater/background.png"));
}

QRect ToRect(const look::Box& box)
{
    return QRect(box.x, box.y, box.width, box.height);
}

} // namespace

T_ZulLauncher::T_ZulLauncher(ZulLauncherServices services, QWidget* parent)
    : ShapedWindow(LoadBackground(), parent), m_session(std::move(services), m_ui, *this)
{
    setObjectName(QString::fromUtf8(look::kWindowTitle));
    setWindowTitle(QString::fromUtf8(look::kWindowTitle));

    LOGO = new QLabel(this);
    LOGO->setObjectName(QStringLiteral("LOGO"));
    LOGO->setGeometry(ToRect(look::kLogoBox));
    LogoMovie = new QMovie(QStringLiteral(":/updater/logo.gif"), QByteArray(), this);
    // The reader cannot seek in a GIF; with the frames kept the movie can begin at frame 31.
    LogoMovie->setCacheMode(QMovie::CacheAll);
    LOGO->setMovie(LogoMovie);
    LogoMovie->jumpToFrame(look::kLogoFirstFrame);
    LogoMovie->start();

    DESC_LOGO = new QLabel(this);
    DESC_LOGO->setObjectName(QStringLiteral("DESC_LOGO"));
    DESC_LOGO->setGeometry(ToRect(look::kCaptionBox));
    DESC_LOGO->setPixmap(QPixmap(QStringLiteral(":/updater/caption.png")));

    INFO = new QLabel(QString::fromUtf8(kTextChecking), this);
    INFO->setObjectName(QStringLiteral("INFO"));
    INFO->setGeometry(ToRect(look::kInfoBox));
    INFO->setAlignment(Qt::AlignCenter);
    QFont font(QString::fromUtf8(look::kInfoFont));
    font.setPointSize(look::kInfoPointSize);
    INFO->setFont(font);
    QPalette palette = INFO->palette();
    palette.setColor(QPalette::WindowText,
                     QColor(look::kInfoRed, look::kInfoGreen, look::kInfoBlue));
    INFO->setPalette(palette);

    TimerToClose = new QTimer(this);
    TimerToClose->setObjectName(QStringLiteral("TimerToClose"));
    TimerToClose->setInterval(static_cast<int>(look::kCloseDelay.count()));
    TimerToClose->setSingleShot(true);
    connect(TimerToClose, &QTimer::timeout, this, [this]() { m_session.closeTimerFired(); });

    centreOnScreen();
    FormCreate();
}

T_ZulLauncher::~T_ZulLauncher()
{
    // In the program the check has long ended when the window goes; elsewhere (tests) the
    // worker's last steps may still be queued for this window, and the session drops them.
    m_session.join();
}

void T_ZulLauncher::FormCreate()
{
    setStayOnTop(true);
    m_session.start();
}

void T_ZulLauncher::setInfoText(const std::string& text)
{
    INFO->setText(QString::fromStdString(text));
}

void T_ZulLauncher::stopLogo()
{
    LogoMovie->setPaused(true); // keeps showing the frame it had reached
}

void T_ZulLauncher::startCloseTimer(std::chrono::milliseconds delay)
{
    TimerToClose->start(static_cast<int>(delay.count()));
}

void T_ZulLauncher::leaveEventLoop()
{
    QApplication::exit(0);
}

} // namespace kelra
