#pragma once
// The page's place in the launcher window: a widget that keeps the last page image in a
// 32-bit back buffer (bytes B, G, R, A, like the engine's), copies only the changed
// rectangles into it, repaints from it, and hands the player's mouse input to the engine.

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <kelra/browser/OffscreenBrowser.h>
#include <kelra/launcher/front/Input.h>
#include <kelra/launcher/front/PageHost.h>
#include <kelra/launcher/front/PageImage.h>
#include <vector>

namespace kelra::launcher {

class PageView : public QWidget
{
    Q_OBJECT

public:
    explicit PageView(QWidget* parent = nullptr);

    void setHost(PageHost* host);
    // The back buffer takes the view's size and the engine is told of it (also called by
    // the window right after placing the view, before it is ever shown).
    void PaintBoxResize();

    // chrmosrPaint: a page image of another size than the view is dropped whole.
    void chrmosrPaint(const std::uint8_t* bgra, int width, int height,
                      const std::vector<browser::Rect>& dirtyRects);
    // chrmosrCursorChange
    void chrmosrCursorChange(browser::CursorType type);

    const QImage& backBuffer() const { return m_backBuffer; }
    // The view takes input-method text (what the keyboard composes) for the page.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // How many paints were dropped for their size (for tests and diagnostics).
    int droppedPaints() const { return m_image.droppedPaints(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    browser::MouseEvent mouseEventAt(QPoint position, Qt::KeyboardModifiers keys,
                                     Qt::MouseButtons buttons) const;
    void PaintBoxMouseDown(QMouseEvent* event);

    PageHost* m_host = nullptr;
    // The pixels, and a QImage that paints straight from them.
    PageImage m_image;
    QImage m_backBuffer;
    // DragOrigin, kept as global positions so the drag does not depend on when the window
    // manager applies each move.
    PageDrag m_drag;
    // Where the page was last pressed (most often the field being typed into).
    QPoint m_lastPointer;
};

} // namespace kelra::launcher
