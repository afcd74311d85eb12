/*
 * Turns Qt's modifiers, buttons, cursors, key text and sizes into the launcher's toolkit-free
 * values and back, leaving the choices to the functions that work on those values. Several
 * functions here share a name with the one they call, and the argument types tell them apart. Key
 * presses pass through TypedText, which drops editing and command keys, and then join input-method
 * text in CommittedText. Nothing is remembered between calls.
 */
#include "kelra/launcher/InputMapping.h"

#include <QGuiApplication>
#include <QScreen>

namespace kelra::launcher {

using browser::CursorType;

HeldInput HeldFrom(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons)
{
    HeldInput held;
    held.shift = keys.testFlag(Qt::ShiftModifier);
    held.control = keys.testFlag(Qt::ControlModifier);
    held.alt = keys.testFlag(Qt::AltModifier);
    held.left = buttons.testFlag(Qt::LeftButton);
    held.middle = buttons.testFlag(Qt::MiddleButton);
    held.right = buttons.testFlag(Qt::RightButton);
    return held;
}

std::uint32_t GetModifiers(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons)
{
    // Not a recursion: the single HeldInput argument selects the toolkit-free overload, which
    // works out the flags.
    return GetModifiers(HeldFrom(keys, buttons));
}

std::optional<browser::MouseButtonType> GetMouseButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return GetMouseButton(PointerButton::Left);
    case Qt::RightButton:
        return GetMouseButton(PointerButton::Right);
    case Qt::MiddleButton:
        return GetMouseButton(PointerButton::Middle);
    default:
        return GetMouseButton(PointerButton::Other);
    }
}

Qt::CursorShape CursorShapeFor(CursorType type)
{
    // There is no default, so a compiler can warn when a new shape has no case. Arrow, and a value
    // outside the list, end at the arrow below.
    switch (PointerShapeFor(type)) {
    case PointerShape::Cross:
        return Qt::CrossCursor;
    case PointerShape::Hand:
        return Qt::PointingHandCursor;
    case PointerShape::IBeam:
        return Qt::IBeamCursor;
    case PointerShape::Wait:
        return Qt::WaitCursor;
    case PointerShape::Help:
        return Qt::WhatsThisCursor;
    case PointerShape::SizeWestEast:
        return Qt::SizeHorCursor;
    case PointerShape::SizeNorthSouth:
        return Qt::SizeVerCursor;
    // Qt names the diagonals by their slant: BDiag runs like a slash, from top right to bottom
    // left, and FDiag like a backslash.
    case PointerShape::SizeNorthEastSouthWest:
        return Qt::SizeBDiagCursor;
    case PointerShape::SizeNorthWestSouthEast:
        return Qt::SizeFDiagCursor;
    // SplitH is the cursor for a handle dragged sideways, which is how a column border moves;
    // SplitV is its up-and-down counterpart.
    case PointerShape::ColumnSplit:
        return Qt::SplitHCursor;
    case PointerShape::RowSplit:
        return Qt::SplitVCursor;
    case PointerShape::SizeAll:
        return Qt::SizeAllCursor;
    case PointerShape::AppStarting:
        return Qt::BusyCursor;
    case PointerShape::Forbidden:
        return Qt::ForbiddenCursor;
    case PointerShape::Hidden:
        return Qt::BlankCursor;
    case PointerShape::Arrow:
        break;
    }
    return Qt::ArrowCursor;
}

std::string TypedText(const QKeyEvent& event)
{
    // Delete types U+007F on X11, but it is an editing key like the arrows: keys of that
    // kind never reach the page.
    if (event.key() == Qt::Key_Delete)
        return {};
    // Alt with a key is a command for the window (a menu, a shortcut), not typing.
    if (event.modifiers() & Qt::AltModifier)
        return {};
    // Arrows and function keys need no test of their own: their text is empty, and so is the
    // result.
    return CommittedText(event.text());
}

std::string CommittedText(const QString& text)
{
    // One object serves the whole loop because a character above U+FFFF comes as two UTF-16 units:
    // U+1F600 is D83D then DE00, and F0 9F 98 80 in UTF-8. A new one for each text keeps half a
    // pair from carrying over into the next.
    TypedCharacters typed;
    std::string utf8;
    for (const QChar unit : text)
        utf8 += typed.take(unit.unicode());
    return utf8;
}

QPoint CentredOrigin(QSize screen, QSize window)
{
    const Point origin =
        launcher::CentredOrigin(screen.width(), screen.height(), window.width(), window.height());
    return {origin.x, origin.y};
}

QPoint CentredOnPrimaryScreen(QSize window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {0, 0};
    // The whole screen, with any task bar or panel included, not just the area left free for
    // windows.
    const QRect area = screen->geometry();
    // The centred corner is relative to the screen, so the screen's own corner is added. For an
    // 800 x 600 window on a 1920 x 1080 screen that starts at (1920, 0), (560, 240) becomes (2480,
    // 240).
    return area.topLeft() + CentredOrigin(area.size(), window);
}

} // namespace kelra::launcher
