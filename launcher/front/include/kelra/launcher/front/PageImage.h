#pragma once
// The page's last image (chrmosrPaint's back buffer): 32-bit pixels, rows from the top, bytes
// B, G, R, A like the engine's buffer, so changed rows are copied unchanged. Only the dirty
// rectangles are copied; an image of another size than the view is dropped whole. The window
// puts exactly the rectangles returned on the screen and repaints from here when uncovered.

#include <cstdint>
#include <kelra/browser/OffscreenBrowser.h>
#include <vector>

namespace kelra::launcher {

class PageImage
{
public:
    PageImage() = default;
    PageImage(int width, int height) { resize(width, height); }

    // PaintBoxResize: the image takes the view's size (opaque black until painted).
    void resize(int width, int height);

    // Copies the dirty rectangles (clipped to the image) and returns them, in the order given,
    // without the empty ones; nothing when the image's size differs from this one's.
    std::vector<browser::Rect> paint(const std::uint8_t* bgra, int width, int height,
                                     const std::vector<browser::Rect>& dirtyRects);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int bytesPerLine() const { return m_width * 4; }
    std::uint8_t* bits() { return m_pixels.data(); }
    const std::uint8_t* bits() const { return m_pixels.data(); }
    // How many paints were dropped for their size (for tests and diagnostics).
    int droppedPaints() const { return m_droppedPaints; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_pixels;
    int m_droppedPaints = 0;
};

} // namespace kelra::launcher
