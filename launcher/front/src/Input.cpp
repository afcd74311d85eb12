/*
 * Turns a toolkit's input into values the page engine takes, and the engine's cursor types into
 * window cursors. The mappings and Utf8Of keep no state. TypedCharacters and PageDrag do: take
 * holds a pending high surrogate between calls and hands finished code points to Utf8Of, while
 * windowFor works from the two positions begin stored.
 */
#include "kelra/launcher/front/Input.h"

namespace kelra::launcher {

using browser::CursorType;

std::uint32_t GetModifiers(const HeldInput& held)
{
    std::uint32_t flags = browser::EVENTFLAG_NONE;
    if (held.shift)
        flags |= browser::EVENTFLAG_SHIFT_DOWN;
    if (held.alt)
        flags |= browser::EVENTFLAG_ALT_DOWN;
    if (held.control)
        flags |= browser::EVENTFLAG_CONTROL_DOWN;
    if (held.left)
        flags |= browser::EVENTFLAG_LEFT_MOUSE_BUTTON;
    if (held.right)
        flags |= browser::EVENTFLAG_RIGHT_MOUSE_BUTTON;
    if (held.middle)
        flags |= browser::EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    return flags;
}

std::optional<browser::MouseButtonType> GetMouseButton(PointerButton button)
{
    switch (button) {
    case PointerButton::Left:
        return browser::MouseButtonType::MBT_LEFT;
    case PointerButton::Right:
        return browser::MouseButtonType::MBT_RIGHT;
    case PointerButton::Middle:
        return browser::MouseButtonType::MBT_MIDDLE;
    default:
        return std::nullopt;
    }
}

PointerShape PointerShapeFor(CursorType type)
{
    switch (type) {
    case CursorType::CT_CROSS:
        return PointerShape::Cross;
    case CursorType::CT_HAND:
        return PointerShape::Hand;
    case CursorType::CT_IBEAM:
        return PointerShape::IBeam;
    case CursorType::CT_WAIT:
        return PointerShape::Wait;
    case CursorType::CT_HELP:
        return PointerShape::Help;
    // One-sided resize types share the two-headed cursor of their axis: east, west and east-west
    // all give SizeWestEast.
    case CursorType::CT_EASTRESIZE:
    case CursorType::CT_WESTRESIZE:
    case CursorType::CT_EASTWESTRESIZE:
        return PointerShape::SizeWestEast;
    case CursorType::CT_NORTHRESIZE:
    case CursorType::CT_SOUTHRESIZE:
    case CursorType::CT_NORTHSOUTHRESIZE:
        return PointerShape::SizeNorthSouth;
    case CursorType::CT_NORTHEASTRESIZE:
    case CursorType::CT_SOUTHWESTRESIZE:
    case CursorType::CT_NORTHEASTSOUTHWESTRESIZE:
        return PointerShape::SizeNorthEastSouthWest;
    case CursorType::CT_NORTHWESTRESIZE:
    case CursorType::CT_SOUTHEASTRESIZE:
    case CursorType::CT_NORTHWESTSOUTHEASTRESIZE:
        return PointerShape::SizeNorthWestSouthEast;
    case CursorType::CT_COLUMNRESIZE:
        return PointerShape::ColumnSplit;
    case CursorType::CT_ROWRESIZE:
        return PointerShape::RowSplit;
    case CursorType::CT_MOVE:
        return PointerShape::SizeAll;
    case CursorType::CT_PROGRESS:
        return PointerShape::AppStarting;
    case CursorType::CT_NODROP:
    case CursorType::CT_NOTALLOWED:
        return PointerShape::Forbidden;
    case CursorType::CT_NONE:
        return PointerShape::Hidden;
    // A type without a case of its own gets the arrow, so the pointer stays visible.
    default:
        return PointerShape::Arrow;
    }
}

// The lead byte tells the sequence's length and each later byte carries six bits: U+00E9 becomes
// C3 A9, U+20AC becomes E2 82 AC. Callers must pass neither surrogates nor values above U+10FFFF;
// take keeps to that.
std::string Utf8Of(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string TypedCharacters::take(char16_t unit)
{
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        m_high = unit; // a new high half replaces one left without its partner
        return {};
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Zero can stand for no pending half because a high surrogate is at least 0xD800. Clearing
        // it here keeps one high half from pairing twice.
        const char16_t high = m_high;
        m_high = 0;
        if (!high)
            return {};
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        const char32_t codePoint =
            0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00);
        return Utf8Of(codePoint);
    }
    // An ordinary unit drops a pending high half, so a low half arriving later cannot join it.
    m_high = 0;
    if (unit == 0x7F)
        return {};
    return Utf8Of(unit);
}

void PageDrag::begin(Point pointer, Point window)
{
    m_active = true;
    m_pointerStart = pointer;
    m_windowStart = window;
}

// Measured from the press rather than the last move, so rounding or skipped moves cannot add up.
// Pressed at (500, 300) with the window at (100, 50), a pointer at (520, 290) gives (120, 40).
Point PageDrag::windowFor(Point pointer) const
{
    return {m_windowStart.x + pointer.x - m_pointerStart.x,
            m_windowStart.y + pointer.y - m_pointerStart.y};
}

} // namespace kelra::launcher
