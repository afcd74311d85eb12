#include "kelra/launcher/Splash.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHideEvent>
#include <QFont>
#include <QTimer>
#include <SplashArt.h>
#include <kelra/launcher/InputMapping.h>
#include <QMouseEvent>
#include <QPalette>
#include <kelra/launcher/GameLauncher.h>
#include <memory>

namespace kelra::launcher {

namespace {

QFont SplashFont()
{
    QFont font(kSplashFont);
    font.setPixelSize(kSplashFontPixels);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void SetTextColour(QLabel* label, Colour colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(colour.red, colour.green, colour.blue));
    label->setPalette(palette);
}

QRect QtBox(const Box& box)
{
    return {box.x, box.y, box.width, box.height};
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

Splash::Splash() : ShapedWindow(art::ToImage(art::kSplashBackground))
{
    setObjectName("SPLASH");
    setWindowTitle(kApplicationTitle);
    if (background().isNull())
        setFixedSize(kSplashWidth, kSplashHeight);
    setFont(SplashFont());

    // Only what the first frame shows, from pictures decoded at build time: no decoder, image
    // plug-in or font is loaded before the window is on the screen. The animation starts
    // after the first paint. The parts are shown, and the text set, once the window has been
    // handed to the display (showNow): showing or naming a widget tells the accessibility
    // bridge, whose first use connects to the session bus and waits for the answer.
    // Logo, caption and text ignore presses, so a left-button drag on them moves the window
    // like a drag on its bare surface; other buttons do nothing.
    m_logo = new QLabel(this);
    m_logo->setObjectName("LOGO");
    m_logo->setGeometry(QtBox(kSplashLogoBox));
    m_logo->setPixmap(QPixmap::fromImage(art::ToImage(art::kSplashLogoFirstFrame)));
    m_logo->hide();

    m_caption = new QLabel(this);
    m_caption->setObjectName("DESC_LOGO");
    m_caption->setGeometry(QtBox(kSplashCaptionBox));
    m_caption->setPixmap(QPixmap::fromImage(art::ToImage(art::kSplashCaption)));
    m_caption->hide();

    m_info = new QLabel(this);
    m_info->setObjectName("INFO");
    m_info->setGeometry(QtBox(kSplashInfoBox));
    m_info->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_info->setFont(SplashFont());
    m_info->hide();

    m_close = new ClickableLabel(this);
    m_close->setObjectName("BTN_CLOSE");
    m_close->setGeometry(QtBox(kSplashCloseBox));
    m_close->hide();
    connect(m_close, &ClickableLabel::clicked, this, [this] { BTN_CLOSEClick(); });
}

void Splash::showInfo()
{
    m_info->setText(QString::fromUtf8(m_state.infoText().data(),
                                      static_cast<qsizetype>(m_state.infoText().size())));
    SetTextColour(m_info, m_state.infoColour());
}

void Splash::startLogoAnimation()
{
    if (m_movie || !m_state.logoAnimating())
        return;
    // Its first frame is the picture already shown, so the switch is not seen.
    m_movie = new QMovie(":/splash/logo.gif", QByteArray(), this);
    m_movie->setCacheMode(QMovie::CacheAll);
    m_logo->setMovie(m_movie);
    m_movie->start();
}

void Splash::paintEvent(QPaintEvent* event)
{
    ShapedWindow::paintEvent(event);
    // A render of the hidden window (grab) is not the window on the screen.
    if (!m_painted && isVisible()) {
        m_painted = true;
        // After the whole first frame (the children paint after this) has been flushed.
        QTimer::singleShot(0, this, [this] { startLogoAnimation(); });
        emit firstPainted();
    }
}

void Splash::hideEvent(QHideEvent* event)
{
    ShapedWindow::hideEvent(event);
    if (!m_painted && !event->spontaneous())
        emit hiddenUnpainted();
}

void Splash::closeEvent(QCloseEvent* event)
{
    // The window manager's close (a spontaneous event) would hide the splash and leave a
    // launcher with no window holding the lock. As on Windows, the splash has no close of its
    // own: it ends by the hand-over or, once failed, by its close button. The application's
    // own close of every window when it quits is taken: refused, it would cancel the quit.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    ShapedWindow::closeEvent(event);
}

void Splash::whenPainted(QObject* context, std::function<void()> work,
                         std::chrono::milliseconds bound)
{
    if (m_painted) {
        QTimer::singleShot(0, context, std::move(work));
        return;
    }
    auto pending = std::make_shared<std::function<void()>>(std::move(work));
    const auto once = [pending] {
        if (!*pending)
            return;
        const auto run = std::move(*pending);
        *pending = nullptr;
        run();
    };
    connect(this, &Splash::firstPainted, context, once, Qt::QueuedConnection);
    connect(this, &Splash::hiddenUnpainted, context, once, Qt::QueuedConnection);
    QTimer::singleShot(bound, context, once);
}

void Splash::FailLoader()
{
    if (!m_state.fail())
        return;
    showInfo();
    if (m_close->pixmap().isNull()) {
        m_close->setPixmap(QPixmap(":/splash/close.png"));
        m_close->setCursor(Qt::PointingHandCursor);
    }
    m_close->setVisible(m_state.closeButtonVisible());
    m_close->raise();
    if (m_movie)
        m_movie->setPaused(!m_state.logoAnimating()); // keeps the frame it reached
}

void Splash::showNow()
{
    move(CentredOnPrimaryScreen(size()));
    m_state.show();
    show(); // the window alone: mapped before the accessibility bridge first waits
    showInfo();
    m_logo->show();
    m_caption->show();
    m_info->show();
    // The map request leaves now rather than when the event loop first runs.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void Splash::ExecuteLauncher()
{
    if (m_mainWindow)
        m_mainWindow->ShowRealSize();
    m_state.close();
    hide();
}

void Splash::BTN_CLOSEClick()
{
    if (m_mainWindow)
        m_mainWindow->close();
    m_state.close();
    hide();
}

} // namespace kelra::launcher
