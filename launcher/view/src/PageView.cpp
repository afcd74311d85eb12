#include "kelra/launcher/PageView.h"

#include "kelra/launcher/InputMapping.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

namespace kelra::launcher {

PageView::PageView(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // Text the keyboard composes (a dead key and a letter, a compose sequence, an input
    // method's commit) reaches the focused widget as an input-method event only when the
    // widget takes them; the application's character forwarding hands it to the page.
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_image.resize(width(), height());
    // Format_ARGB32 is stored as B, G, R, A bytes on little-endian machines: the engine's
    // layout, so the image is shown as it is.
    m_backBuffer = QImage(m_image.bits(), m_image.width(), m_image.height(),
                          m_image.bytesPerLine(), QImage::Format_ARGB32);
}

void PageView::setHost(PageHost* host)
{
    m_host = host;
}

void PageView::chrmosrPaint(const std::uint8_t* bgra, int width, int height,
                            const std::vector<browser::Rect>& dirtyRects)
{
    // A hidden widget hears of its size only when it is first shown; the page paints long
    // before that (behind the splash).
    if (width == this->width() && height == this->height() && m_backBuffer.size() != size())
        PaintBoxResize();
    for (const auto& r : m_image.paint(bgra, width, height, dirtyRects))
        update(QRect(r.x, r.y, r.width, r.height));
}

void PageView::chrmosrCursorChange(browser::CursorType type)
{
    setCursor(CursorShapeFor(type));
}

void PageView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : event->region())
        painter.drawImage(r, m_backBuffer, r);
}

void PageView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PaintBoxResize();
}

void PageView::PaintBoxResize()
{
    // The back buffer follows the view; the engine renders at that size.
    if (m_backBuffer.size() != size()) {
        m_image.resize(width(), height());
        m_backBuffer = QImage(m_image.bits(), m_image.width(), m_image.height(),
                              m_image.bytesPerLine(), QImage::Format_ARGB32);
    }
    if (m_host) {
        m_host->wasResized(width(), height());
        m_host->sendFocusEvent(true);
    }
}

browser::MouseEvent PageView::mouseEventAt(QPoint position, Qt::KeyboardModifiers keys,
                                           Qt::MouseButtons buttons) const
{
    browser::MouseEvent event;
    event.x = position.x();
    event.y = position.y();
    event.modifiers = GetModifiers(HeldFrom(keys, buttons));
    return event;
}

void PageView::PaintBoxMouseDown(QMouseEvent* event)
{
    event->accept();
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    const auto button = GetMouseButton(event->button());
    if (m_host && button) {
        m_host->sendMouseClickEvent(mouseEventAt(pos, event->modifiers(), event->buttons()),
                                    *button, false, 1);
    }
    if (event->button() == Qt::LeftButton) {
        const QPoint pointer = event->globalPosition().toPoint();
        m_drag.begin({pointer.x(), pointer.y()}, {window()->x(), window()->y()});
    }
}

void PageView::mousePressEvent(QMouseEvent* event)
{
    m_lastPointer = event->position().toPoint();
    PaintBoxMouseDown(event);
}

void PageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers the second press of a double click as this event alone: it is one more
    // press of click count 1 for the page.
    PaintBoxMouseDown(event);
}

void PageView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const auto button = GetMouseButton(event->button());
    if (m_host && button) {
        m_host->sendMouseClickEvent(
            mouseEventAt(event->position().toPoint(), event->modifiers(), event->buttons()),
            *button, true, 1);
    }
    if (event->button() == Qt::LeftButton)
        m_drag.end();
}

void PageView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint pos = event->position().toPoint();
    if (m_host) {
        const bool outside = !rect().contains(pos);
        m_host->sendMouseMoveEvent(mouseEventAt(pos, event->modifiers(), event->buttons()),
                                   outside);
    }
    // A left-button drag anywhere on the page carries the whole window along.
    if (m_drag.active() && (event->buttons() & Qt::LeftButton)) {
        const QPoint pointer = event->globalPosition().toPoint();
        const Point to = m_drag.windowFor({pointer.x(), pointer.y()});
        window()->move(to.x, to.y);
    }
}

void PageView::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (!m_host)
        return;
    const QPoint pos = mapFromGlobal(event->globalPosition().toPoint());
    m_host->sendMouseWheelEvent(mouseEventAt(pos, event->modifiers(), event->buttons()), 0,
                                event->angleDelta().y());
}

void PageView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Tell the page the pointer left it, so hover effects do not stay behind.
    if (m_host && !m_drag.active()) {
        const QPoint pos = mapFromGlobal(QCursor::pos());
        m_host->sendMouseMoveEvent(
            mouseEventAt(pos, QApplication::keyboardModifiers(), QApplication::mouseButtons()),
            true);
    }
}

QVariant PageView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhNoPredictiveText);
    case Qt::ImCursorRectangle:
        // The page's caret is not known here: a candidate window goes by the last press on
        // the page, or the view's top-left corner.
        return QRect(m_lastPointer, QSize(1, 16));
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void PageView::inputMethodEvent(QInputMethodEvent* event)
{
    // The committed text went to the page through the application's character forwarding;
    // a preedit string is not shown (the page has no place for it).
    event->accept();
}

} // namespace kelra::launcher
