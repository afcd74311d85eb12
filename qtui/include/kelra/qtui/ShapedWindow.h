#pragma once
// A frameless top-level window that takes its outline and translucency from a picture's
// alpha channel. Where a compositor runs, the picture's soft edges blend with what lies
// behind; elsewhere a shape mask cut from the alpha gives the outline. The player can drag
// the window with the left button anywhere on it (child widgets that ignore the press pass it
// on, so labels and pictures drag it too).

#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QWidget>

namespace kelra {

class ShapedWindow : public QWidget
{
    Q_OBJECT

public:
    // The window takes the picture's size. An empty picture leaves a plain frameless window.
    explicit ShapedWindow(const QImage& background, QWidget* parent = nullptr);

    const QImage& background() const { return m_background; }
    void setBackground(const QImage& background);

    void setStayOnTop(bool on);
    bool stayOnTop() const;

    void setDraggable(bool on) { m_draggable = on; }
    bool draggable() const { return m_draggable; }

    // The part of the window that belongs to it: every pixel whose alpha is at least
    // threshold (1..255). Used as the shape mask.
    static QRegion regionFromAlpha(const QImage& picture, int threshold);

    // True when a compositing manager runs on the display, so per-pixel alpha is shown.
    static bool compositing();

    // Centre the window on the screen it is on (or the primary one).
    void centreOnScreen();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyShape();

    QImage m_background;
    // The outline last cut and the threshold it was cut at: showing the window again (or for
    // the first time, after the constructor cut it) costs no second pass over the pixels.
    QRegion m_shape;
    int m_shapeThreshold = 0;
    bool m_draggable = true;
    bool m_manualDrag = false;
    QPoint m_dragOffset; // pointer position relative to the window's top-left corner
};

} // namespace kelra
