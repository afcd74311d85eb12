/*
 * Copies a rectangle of the screen into memory through GDI, writes such a copy out as a bitmap
 * file, and keeps the calling thread's messages moving while a test waits. The pixels travel
 * together with their rectangle, and both the lookup and the writer take the row width from it, so
 * the two must stay in step. The waiting grab alternates one grab with a short pump, which lets
 * windows of the calling thread paint between two looks.
 */
#include "Screenshot.h"

#include <fstream>

namespace kelra::test {

ScreenPixels GrabScreen(RECT rect)
{
    ScreenPixels shot;
    shot.rect = rect;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // Sized and zeroed before any GDI call, so a bitmap that can't be made still gives a full-size
    // black picture, and at() stays within the vector.
    shot.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    // A negative height makes the rows run from the top down, the order at() counts in.
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        // Only the part on the screen: wine copies nothing at all for a source that reaches
        // past the screen's edge (a window wider than a small screen), and what lies beyond
        // the edge stays black.
        RECT on{};
        const RECT screenRect{::GetSystemMetrics(SM_XVIRTUALSCREEN),
                              ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                              ::GetSystemMetrics(SM_XVIRTUALSCREEN) + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                              ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        // An empty intersection skips the copy. The destination is shifted by the clipped part: a
        // rectangle starting at -10 on a screen starting at 0 is copied to column 10.
        if (::IntersectRect(&on, &rect, &screenRect))
            ::BitBlt(memory, on.left - rect.left, on.top - rect.top, on.right - on.left,
                     on.bottom - on.top, screen, on.left, on.top, SRCCOPY);
        ::GdiFlush();
        // At 32 bits a pixel the rows need no padding, so the section reads as one flat array. The
        // mask clears the unused top byte, which would otherwise upset comparisons with plain
        // colours.
        const auto* from = static_cast<const std::uint32_t*>(bits);
        for (std::size_t i = 0; i < shot.pixels.size(); ++i)
            shot.pixels[i] = from[i] & 0xFFFFFF;
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return shot;
}

std::filesystem::path SaveBmp(const ScreenPixels& shot, const std::string& name)
{
    const std::filesystem::path folder(KELRA_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder);
    const auto file = folder / (name + ".bmp");
    const int width = shot.rect.right - shot.rect.left;
    const int height = shot.rect.bottom - shot.rect.top;
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes (15 +
    // 3) & ~3 = 16.
    const int rowBytes = (width * 3 + 3) & ~3;
    BITMAPFILEHEADER head{};
    BITMAPINFOHEADER info{};
    head.bfType = 0x4D42;
    head.bfOffBits = sizeof head + sizeof info;
    head.bfSize = head.bfOffBits + static_cast<DWORD>(rowBytes) * height;
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = -height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&head), sizeof head);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    // One buffer serves all rows; its padding bytes are not touched by the loop and stay zero.
    std::vector<char> row(static_cast<std::size_t>(rowBytes), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = shot.at(x, y);
            row[x * 3] = static_cast<char>(p & 0xFF);
            row[x * 3 + 1] = static_cast<char>((p >> 8) & 0xFF);
            row[x * 3 + 2] = static_cast<char>((p >> 16) & 0xFF);
        }
        out.write(row.data(), rowBytes);
    }
    return file;
}

void Pump(DWORD milliseconds)
{
    const DWORD until = ::GetTickCount() + milliseconds;
    // The signed difference survives the tick counter's wrap: with until at 5 and the counter at
    // 0xFFFFFFFB it is 10, so the wait goes on.
    while (static_cast<LONG>(until - ::GetTickCount()) > 0) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(10);
    }
}

ScreenPixels GrabWhen(RECT rect, const std::function<bool(const ScreenPixels&)>& shows,
                      DWORD timeoutMilliseconds)
{
    const DWORD until = ::GetTickCount() + timeoutMilliseconds;
    for (;;) {
        ScreenPixels shot = GrabScreen(rect);
        // The grab is judged before the clock, so even a timeout of 0 gives one look. A late grab
        // is returned unsatisfied, so the caller has to check it again.
        if (shows(shot) || static_cast<LONG>(until - ::GetTickCount()) <= 0)
            return shot;
        Pump(100);
    }
}

} // namespace kelra::test
