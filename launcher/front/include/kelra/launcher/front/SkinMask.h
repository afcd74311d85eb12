#pragma once
// The main window's skin: which of its pixels let the desktop through, which ones drag the
// window and where the page lies. The window is keyed on one colour (the system's button
// face): fully transparent skin pixels become exactly that colour, and every pixel of that
// colour, from the skin or from the page, is neither drawn nor hit.

#include "kelra/launcher/front/Layout.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kelra::launcher {

enum class SkinArea {
    SeeThrough, // a press goes to whatever lies behind the window
    Skin,       // a left-button press moves the window
    Page,       // the page view takes the press
};

class SkinMask
{
public:
    SkinMask() = default;
    // bgra: width * height pixels as bytes B, G, R, A with straight (not premultiplied) alpha.
    SkinMask(int width, int height, std::span<const std::uint8_t> bgra);

    int width() const { return m_width; }
    int height() const { return m_height; }

    // Outside the skin counts as see-through. The page's rectangle is the page's whatever
    // the skin holds there.
    SkinArea areaAt(int x, int y) const;

    // The skin drawn with its transparency over the key colour, as 0x00RRGGBB pixels.
    std::vector<std::uint32_t> overKey(Colour key) const;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_bgra;
};

} // namespace kelra::launcher
