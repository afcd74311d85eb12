#pragma once
// What a window shows on the screen, saved as a 24-bit BMP for people to look at, and read
// back as pixels for the tests.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelra::test {

struct ScreenPixels
{
    RECT rect{};
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, rows from the top

    std::uint32_t at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * (rect.right - rect.left) + x];
    }
};

// The screen's pixels under a rectangle of the screen.
ScreenPixels GrabScreen(RECT rect);
// Saves them in KELRA_SCREENSHOT_DIR/<name>.bmp; returns the file.
std::filesystem::path SaveBmp(const ScreenPixels& shot, const std::string& name);
// Lets the window's messages run for a while (paints, timers).
void Pump(DWORD milliseconds);
// Pumps and grabs until the grab satisfies `shows` or the time is up, and returns the last
// grab: a window under wine on a busy X server reaches the screen when it does, so a test
// waits for the picture it expects instead of guessing how long that takes.
ScreenPixels GrabWhen(RECT rect, const std::function<bool(const ScreenPixels&)>& shows,
                      DWORD timeoutMilliseconds = 15000);

} // namespace kelra::test
