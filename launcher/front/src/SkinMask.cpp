/*
 * Holds its own copy of the skin's pixels and answers from it where a press lands and how the skin
 * looks over the key colour. The constructor's size check is what lets areaAt and overKey index
 * the bytes without further checks.
 */
#include "kelra/launcher/front/SkinMask.h"

#include <stdexcept>

namespace kelra::launcher {

SkinMask::SkinMask(int width, int height, std::span<const std::uint8_t> bgra)
    : m_width(width), m_height(height), m_bgra(bgra.begin(), bgra.end())
{
    if (width < 0 || height < 0 ||
        m_bgra.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw std::invalid_argument("skin pixels do not match the skin's size");
}

SkinArea SkinMask::areaAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return SkinArea::SeeThrough;
    // Tested before the alpha, so transparent skin under the page still belongs to the page.
    if (kPageBox.contains(x, y))
        return SkinArea::Page;
    const std::size_t at = (static_cast<std::size_t>(y) * m_width + x) * 4;
    return m_bgra[at + 3] == 0 ? SkinArea::SeeThrough : SkinArea::Skin;
}

std::vector<std::uint32_t> SkinMask::overKey(Colour key) const
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(m_width) * m_height);
    const std::uint32_t keyBlue = key.blue;
    const std::uint32_t keyGreen = key.green;
    const std::uint32_t keyRed = key.red;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint8_t* p = &m_bgra[i * 4];
        const std::uint32_t alpha = p[3];
        const auto mix = [alpha](std::uint32_t top, std::uint32_t below) {
            // Adding 127 rounds to nearest. Alpha 0 gives exactly the key's value, which colour
            // keying depends on, and alpha 255 exactly the skin's; 200 over 100 at alpha 128 gives
            // 150.
            return (top * alpha + below * (255 - alpha) + 127) / 255;
        };
        pixels[i] = (mix(p[2], keyRed) << 16) | (mix(p[1], keyGreen) << 8) | mix(p[0], keyBlue);
    }
    return pixels;
}

} // namespace kelra::launcher
