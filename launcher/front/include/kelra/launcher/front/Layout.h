#pragma once
// Sizes, places, texts and colours of the launcher's windows, shared by every toolkit.

#include <cstdint>

namespace kelra::launcher {

inline constexpr const char* kApplicationTitle = "Vardo2 Game Launcher";

struct Point
{
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Box
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int px, int py) const
    {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
    friend bool operator==(const Box&, const Box&) = default;
};

struct Colour
{
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// The main window: the skin and the page inside it.
inline constexpr int kSkinWidth = 1202;
inline constexpr int kSkinHeight = 703;
inline constexpr Box kPageBox{13, 16, 1176, 671};
inline constexpr int kPageWidth = kPageBox.width;
inline constexpr int kPageHeight = kPageBox.height;

// The splash and its parts.
inline constexpr int kSplashWidth = 300;
inline constexpr int kSplashHeight = 284;
inline constexpr Box kSplashLogoBox{60, 56, 180, 100};
inline constexpr Box kSplashCaptionBox{96, 162, 109, 18};
inline constexpr Box kSplashInfoBox{8, 208, 284, 13};
inline constexpr Box kSplashCloseBox{240, 24, 18, 15};
inline constexpr const char* kSplashFont = "Tahoma";
inline constexpr int kSplashFontPixels = 11; // 8 points at 96 dots per inch
inline constexpr const char* kConnectingText = "Connecting to Quintor server...";
inline constexpr const char* kFailedText = "Could not connect to Quintor Server...";
inline constexpr Colour kConnectingColour{255, 255, 198};
inline constexpr Colour kFailedColour{255, 0, 0};

// Top-left corner that centres a window of the given size on a screen of the given size
// (halves rounded toward zero, so a screen smaller than the window gives negative values).
Point CentredOrigin(int screenWidth, int screenHeight, int windowWidth, int windowHeight);

} // namespace kelra::launcher
