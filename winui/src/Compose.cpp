/*
 * Blends premultiplied pictures and turns text into pixels with proper alpha, in plain memory
 * apart from the GDI text drawing. Text goes through two steps: it is first rendered to a coverage
 * mask, then a colour is painted through that mask. Pictures and painted text end in the same
 * per-pixel blend, which relies on colour already multiplied by alpha.
 */
#include "kelra/winui/Pictures.h"

#include "kelra/winui/WinHandles.h"

#include <algorithm>

namespace kelra::win32 {

namespace {

// Each channel, alpha included, becomes top + below * (255 - top alpha) / 255, rounded. Half red
// 0x80800000 over opaque blue 0xFF0000FF keeps 127 parts of the blue and gives 0xFF80007F.
std::uint32_t Over(std::uint32_t top, std::uint32_t below)
{
    const std::uint32_t keep = 255 - (top >> 24);
    if (keep == 255)
        return below;
    if (keep == 0)
        return top;
    std::uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t mixed =
            ((top >> shift) & 0xFF) + (((below >> shift) & 0xFF) * keep + 127) / 255;
        // The limit matters only for a top pixel whose colour exceeds its alpha; the sum could
        // then pass 255 and spill into the next channel.
        result |= std::min<std::uint32_t>(mixed, 255) << shift;
    }
    return result;
}

} // namespace

// Parts of the top picture that fall outside are skipped, so x and y may be negative.
void DrawOver(Picture& picture, const Picture& top, int x, int y)
{
    for (int row = 0; row < top.height; ++row) {
        const int ty = y + row;
        if (ty < 0 || ty >= picture.height)
            continue;
        for (int column = 0; column < top.width; ++column) {
            const int tx = x + column;
            if (tx < 0 || tx >= picture.width)
                continue;
            std::uint32_t& below = picture.pixels[static_cast<std::size_t>(ty) * picture.width + tx];
            below = Over(top.at(column, row), below);
        }
    }
}

// GDI draws text without alpha: it is drawn white on black into a private bitmap and the
// brightness taken as coverage. Grey anti-aliasing, never ClearType, so one channel tells it.
std::vector<std::uint8_t> TextCoverage(const std::wstring& text, int width, int height, HFONT font)
{
    // Starts as all zeros, so when GDI cannot supply the bitmap the text is simply not drawn.
    std::vector<std::uint8_t> coverage(static_cast<std::size_t>(width) * height);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height; // top down
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const ScreenDc screen;
    const UniqueMemoryDc dc(::CreateCompatibleDC(screen.get()));
    const UniqueBitmap bitmap(::CreateDIBSection(screen.get(), &format, DIB_RGB_COLORS, &bits,
                                                 nullptr, 0));
    if (!dc || !bitmap || !bits)
        return coverage;
    {
        // The block ends both selections before the bitmap is released, since GDI does not delete
        // an object still selected into a device context.
        const Selection selectBitmap(dc.get(), bitmap.get());
        const Selection selectFont(dc.get(), font);
        RECT box{0, 0, width, height};
        ::FillRect(dc.get(), &box, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
        ::SetBkMode(dc.get(), TRANSPARENT);
        ::SetTextColor(dc.get(), RGB(255, 255, 255));
        ::DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &box,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        ::GdiFlush();
    }
    // GDI may batch its drawing; the flush above makes it reach the bitmap before the bits are
    // read directly.
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    // Rows of 32-bit pixels carry no padding, so bitmap and coverage share one index.
    for (std::size_t i = 0; i < coverage.size(); ++i)
        coverage[i] = static_cast<std::uint8_t>((pixels[i] >> 8) & 0xFF); // green
    return coverage;
}

// The mask must hold box.width * box.height bytes: it is indexed by the place in the box, even for
// pixels clipped from the picture.
void PaintCoverage(Picture& picture, const Box& box,
                   const std::vector<std::uint8_t>& coverage, std::uint8_t red,
                   std::uint8_t green, std::uint8_t blue)
{
    const std::uint32_t colour = 0xFF000000u | (std::uint32_t(red) << 16) |
                                 (std::uint32_t(green) << 8) | blue;
    for (int row = 0; row < box.height; ++row)
        for (int column = 0; column < box.width; ++column) {
            const std::uint32_t amount = coverage[static_cast<std::size_t>(row) * box.width + column];
            const int x = box.x + column;
            const int y = box.y + row;
            if (amount == 0 || x < 0 || y < 0 || x >= picture.width || y >= picture.height)
                continue;
            // Scaling an opaque colour, alpha too, yields a premultiplied pixel: at coverage 128 a
            // red of 200 becomes 100 and the alpha 128.
            std::uint32_t top = 0;
            for (int shift = 0; shift < 32; shift += 8)
                top |= ((((colour >> shift) & 0xFF) * amount + 127) / 255) << shift;
            std::uint32_t& below = picture.pixels[static_cast<std::size_t>(y) * picture.width + x];
            below = Over(top, below);
        }
}

// The first call only measures and the second converts. The length is passed explicitly, so no
// terminator is counted; a length of zero would be an error to the call, hence the early return.
std::wstring WideFromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

} // namespace kelra::win32
