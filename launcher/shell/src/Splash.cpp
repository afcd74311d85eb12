#include "kelra/launcher/Splash.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <kelra/launcher/InputMapping.h>
#include <QMouseEvent>
#include <QPalette>
#include <kelra/launcher/GameLauncher.h>

namespace kelra::launcher {

namespace {

QFont SplashFont()
{
    QFont font("Tahoma");
    font.setPixelSize(11); // 8 points at 96 dpi
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void SetTextColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        event->ignore();
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        emit clicked();
        return;
    }
    event->ignore();
}

Splash::Splash() : ShapedWindow(QImage(":/splash/background.png"))
{
    setObjectName("SPLASH");
    setWindowTitle(kApplicationTitle);
    if (background().isNull())
        setFixedSize(300, 284);
    setFont(SplashFont());

    // Logo, caption and text ignore presses, so a left-button drag on them moves the window
    // like a drag on its bare surface; other buttons do nothing.
    m_logo = new QLabel(this);
    m_logo->setObjectName("LOGO");
    m_logo->setGeometry(60, 56, 180, 100);
    m_movie = new QMovie(":/splash/logo.gif", QByteArray(), this);
    m_movie->setCacheMode(QMovie::CacheAll);
    m_logo->setMovie(m_movie);
    m_movie->start();

    m_caption = new QLabel(this);
    m_caption->setObjectName("DESC_LOGO");
    m_caption->setGeometry(96, 162, 109, 18);
    m_caption->setPixmap(QPixmap(":/splash/caption.png"));

    m_info = new QLabel(kConnectingText, this);
    m_info->setObjectName("INFO");
    m_info->setGeometry(8, 208, 284, 13);
    m_info->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_info->setFont(SplashFont());
    SetTextColour(m_info, QColor(255, 255, 198));

    m_close = new ClickableLabel(this);
    m_close->setObjectName("BTN_CLOSE");
    m_close->setGeometry(240, 24, 18, 15);
    m_close->setPixmap(QPixmap(":/splash/close.png"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->hide();
    connect(m_close, &ClickableLabel::clicked, this, [this] { BTN_CLOSEClick(); });
}

void Splash::paintEvent(QPaintEvent* event)
{
    ShapedWindow::paintEvent(event);
    if (!m_painted) {
        m_painted = true;
        emit firstPainted();
    }
}

void Splash::FailLoader()
{
    m_failed = true;
    m_info->setText(kFailedText);
    SetTextColour(m_info, QColor(255, 0, 0));
    m_close->show();
    m_close->raise();
    m_movie->setPaused(true); // keeps the frame it reached
}

void Splash::showNow()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.topLeft() + CentredOrigin(area.size(), size()));
    }
    show();
    // The map request leaves now rather than when the event loop first runs.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Splash::ExecuteLauncher()
{
    if (m_mainWindow)
        m_mainWindow->ShowRealSize();
    hide();
}

void Splash::BTN_CLOSEClick()
{
    if (m_mainWindow)
        m_mainWindow->close();
    hide();
}

} // namespace kelra::launcher
