#include "kelra/qtui/ShapedWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <utility>
#include <vector>

namespace kelra {

ShapedWindow::ShapedWindow(const QImage& background, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setBackground(background);
}

void ShapedWindow::setBackground(const QImage& background)
{
    m_background = background.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    m_shapeThreshold = 0;
    if (!m_background.isNull())
        setFixedSize(m_background.size());
    applyShape();
    update();
}

void ShapedWindow::setStayOnTop(bool on)
{
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing a window flag hides the window; put it back as it was.
    if (wasVisible)
        show();
}

bool ShapedWindow::stayOnTop() const
{
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

QRegion ShapedWindow::regionFromAlpha(const QImage& picture, int threshold)
{
    if (picture.isNull())
        return {};
    // Premultiplying keeps alpha as it is, so either ARGB form serves; no copy for the form
    // the windows keep their pictures in.
    const QImage argb = picture.format() == QImage::Format_ARGB32_Premultiplied
                            ? picture
                            : picture.convertToFormat(QImage::Format_ARGB32);
    // The runs of each row, rows with the same runs as the one above joined into one band:
    // the region's own banded form, made in one pass (a window's outline is cut before it
    // can be shown, so this is on the way to the screen).
    std::vector<QRect> rects;
    std::size_t bandStart = 0; // first rectangle of the band the last row joined or opened
    std::vector<std::pair<int, int>> runs;
    std::vector<std::pair<int, int>> bandRuns;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        runs.clear();
        for (int x = 0; x < argb.width();) {
            if (qAlpha(row[x]) < threshold) {
                ++x;
                continue;
            }
            const int from = x;
            while (x < argb.width() && qAlpha(row[x]) >= threshold)
                ++x;
            runs.emplace_back(from, x);
        }
        if (!runs.empty() && runs == bandRuns && rects.size() > bandStart &&
            rects.back().bottom() == y - 1) {
            for (std::size_t i = bandStart; i < rects.size(); ++i)
                rects[i].setBottom(y);
            continue;
        }
        bandStart = rects.size();
        for (const auto& [from, to] : runs)
            rects.emplace_back(QPoint(from, y), QPoint(to - 1, y));
        bandRuns = runs;
    }
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

void ShapedWindow::applyShape()
{
    if (m_background.isNull() || !m_background.hasAlphaChannel()) {
        clearMask();
        return;
    }
    // Without a compositor translucent pixels would show over black; cut the outline through
    // the middle of the soft edge instead. With one, keep every pixel that shows at all, so
    // clicks on the faint rim still reach the window.
    const int threshold = compositing() ? 1 : 128;
    if (threshold != m_shapeThreshold) {
        m_shape = regionFromAlpha(m_background, threshold);
        m_shapeThreshold = threshold;
    }
    setMask(m_shape);
}

void ShapedWindow::centreOnScreen()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void ShapedWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setClipRegion(event->region());
    painter.fillRect(rect(), Qt::transparent);
    if (!m_background.isNull())
        painter.drawImage(QPoint(0, 0), m_background);
}

void ShapedWindow::mousePressEvent(QMouseEvent* event)
{
    if (!m_draggable || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    // Let the window manager move the window when it can (it also keeps the pointer grab);
    // otherwise follow the pointer ourselves.
    QWindow* handle = windowHandle();
    m_manualDrag = !(handle && handle->startSystemMove());
}

void ShapedWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_manualDrag || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    event->accept();
    move(event->globalPosition().toPoint() - m_dragOffset);
}

void ShapedWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_manualDrag) {
        m_manualDrag = false;
        event->accept();
        return;
    }
    event->ignore();
}

void ShapedWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The compositor may have started or stopped since the window was made.
    applyShape();
}

} // namespace kelra
