/*
 * Keeps a copy of the page's picture that paint updates piecewise. resize sets the size that paint
 * then demands of each incoming buffer, which lets one byte offset serve both source and
 * destination. The rectangles paint returns are the clipped ones.
 */
#include "kelra/launcher/front/PageImage.h"

#include <algorithm>
#include <cstring>

namespace kelra::launcher {

void PageImage::resize(int width, int height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    // An unchanged size keeps the picture; going on would blank it to black until the next paint.
    if (width == m_width && height == m_height && !m_pixels.empty())
        return;
    m_width = width;
    m_height = height;
    m_pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    for (std::size_t i = 3; i < m_pixels.size(); i += 4)
        m_pixels[i] = 0xFF;
}

std::vector<browser::Rect> PageImage::paint(const std::uint8_t* bgra, int width, int height,
                                            const std::vector<browser::Rect>& dirtyRects)
{
    std::vector<browser::Rect> copied;
    // A null buffer counts as a dropped paint too.
    if (width != m_width || height != m_height || !bgra) {
        ++m_droppedPaints;
        return copied;
    }
    const auto rowBytes = static_cast<std::size_t>(m_width) * 4;
    for (const auto& dirty : dirtyRects) {
        const int left = std::max(dirty.x, 0);
        const int top = std::max(dirty.y, 0);
        // The right edge comes from the unclipped x: x = -5 with width 20 leaves columns 0 to 14,
        // not 0 to 19.
        const int right = std::min(dirty.x + std::max(dirty.width, 0), m_width);
        const int bottom = std::min(dirty.y + std::max(dirty.height, 0), m_height);
        if (left >= right || top >= bottom)
            continue;
        const std::size_t offset = static_cast<std::size_t>(top) * rowBytes +
                                   static_cast<std::size_t>(left) * 4;
        const std::uint8_t* from = bgra + offset;
        std::uint8_t* to = m_pixels.data() + offset;
        const auto copyBytes = static_cast<std::size_t>(right - left) * 4;
        for (int row = top; row < bottom; ++row) {
            std::memcpy(to, from, copyBytes);
            from += rowBytes;
            to += rowBytes;
        }
        copied.push_back({left, top, right - left, bottom - top});
    }
    return copied;
}

} // namespace kelra::launcher
