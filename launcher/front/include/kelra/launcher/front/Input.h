#pragma once
// The player's input as the page engine takes it, and the engine's cursor requests as the
// window shows them. Each toolkit reads its own messages into these plain values.

#include "kelra/launcher/front/Layout.h"

#include <cstdint>
#include <kelra/browser/OffscreenBrowser.h>
#include <optional>
#include <string>

namespace kelra::launcher {

// Keys and buttons held while an input event happened.
struct HeldInput
{
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool left = false;
    bool middle = false;
    bool right = false;
};

// GetModifiers: Shift, Alt, Ctrl and the held mouse buttons as the engine's event flags;
// nothing else (no caps lock, num lock or command flag).
std::uint32_t GetModifiers(const HeldInput& held);

enum class PointerButton { Left, Middle, Right, Other };

// GetMouseButton: left, right and middle; the page knows no other button (back, forward and
// the like give nothing, so they cannot press anything on the page).
std::optional<browser::MouseButtonType> GetMouseButton(PointerButton button);

// The window cursors the page can ask for.
enum class PointerShape {
    Arrow,
    Cross,
    Hand,
    IBeam,
    Wait,
    Help,
    SizeWestEast,
    SizeNorthSouth,
    SizeNorthEastSouthWest,
    SizeNorthWestSouthEast,
    ColumnSplit,
    RowSplit,
    SizeAll,
    AppStarting,
    Forbidden,
    Hidden,
};

// The engine's cursor type onto the window's cursor (CT_NONE hides the pointer).
PointerShape PointerShapeFor(browser::CursorType type);

// Characters typed, one UTF-16 unit at a time as the system reports them, turned into the
// UTF-8 text the page takes. A high surrogate waits for its low half; a half without its
// partner types nothing. Delete (U+007F) is an editing key like the arrows and never reaches
// the page; Backspace does, as the character 8.
class TypedCharacters
{
public:
    // The text the unit completes (empty while a pair is half done, or for Delete).
    std::string take(char16_t unit);

private:
    char16_t m_high = 0;
};

// UTF-8 of one code point.
std::string Utf8Of(char32_t codePoint);

// A left-button drag on the page carries the whole window along: the window follows the
// pointer's offset from where the press happened (both in screen positions).
class PageDrag
{
public:
    void begin(Point pointer, Point window);
    void end() { m_active = false; }
    bool active() const { return m_active; }
    // Where the window goes for a pointer position while the drag is on.
    Point windowFor(Point pointer) const;

private:
    bool m_active = false;
    Point m_pointerStart;
    Point m_windowStart;
};

} // namespace kelra::launcher
