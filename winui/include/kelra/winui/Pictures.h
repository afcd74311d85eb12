#pragma once
// The pictures of the layered windows (the updater's window, the launcher's splash and main
// window) as premultiplied 32-bit pixels (bytes B, G, R, A, rows top down: what
// UpdateLayeredWindow takes), decoded with the Windows imaging component from the resources
// linked into the program, and the few ways they are put together.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelra::win32 {

// A rectangle of a picture, in its pixels.
struct Box
{
    int x, y, width, height;
};

struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0xAARRGGBB, colour premultiplied by alpha

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct Animation
{
    std::vector<Picture> frames; // each one whole, as it is seen at its turn
    std::vector<std::chrono::milliseconds> delays;
};

// An RCDATA resource of the running program. Throws std::runtime_error when it is missing.
std::span<const std::uint8_t> ResourceBytes(const wchar_t* name);

// COM must be initialised on the calling thread. Both throw std::runtime_error on a picture
// that cannot be decoded.
Picture DecodePicture(std::span<const std::uint8_t> bytes);
Animation DecodeAnimation(std::span<const std::uint8_t> bytes);

// Puts `top` over `picture` with its top-left corner at (x, y) (premultiplied "over").
void DrawOver(Picture& picture, const Picture& top, int x, int y);

// Coverage of a line of text, one byte per pixel of the box, centred in it.
std::vector<std::uint8_t> TextCoverage(const std::wstring& text, int width, int height,
                                       HFONT font);

// Paints a colour through a coverage mask onto the box: alpha and colour both follow the
// coverage, so the text stays right on a translucent background.
void PaintCoverage(Picture& picture, const Box& box,
                   const std::vector<std::uint8_t>& coverage, std::uint8_t red,
                   std::uint8_t green, std::uint8_t blue);

// Hands the whole picture to a layered window as its new look, per-pixel alpha included. No
// position: the window stays where it is, also while it is dragged.
void ShowLayered(HWND window, const Picture& frame);

std::wstring WideFromUtf8(const std::string& text);

} // namespace kelra::win32
