#include "kelra/launcher/InputMapping.h"

namespace kelra::launcher {

using browser::CursorType;

std::uint32_t GetModifiers(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons)
{
    std::uint32_t flags = browser::EVENTFLAG_NONE;
    if (keys & Qt::ShiftModifier)
        flags |= browser::EVENTFLAG_SHIFT_DOWN;
    if (keys & Qt::AltModifier)
        flags |= browser::EVENTFLAG_ALT_DOWN;
    if (keys & Qt::ControlModifier)
        flags |= browser::EVENTFLAG_CONTROL_DOWN;
    if (buttons & Qt::LeftButton)
        flags |= browser::EVENTFLAG_LEFT_MOUSE_BUTTON;
    if (buttons & Qt::RightButton)
        flags |= browser::EVENTFLAG_RIGHT_MOUSE_BUTTON;
    if (buttons & Qt::MiddleButton)
        flags |= browser::EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    return flags;
}

std::optional<browser::MouseButtonType> GetMouseButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return browser::MouseButtonType::MBT_LEFT;
    case Qt::RightButton:
        return browser::MouseButtonType::MBT_RIGHT;
    case Qt::MiddleButton:
        return browser::MouseButtonType::MBT_MIDDLE;
    default:
        return std::nullopt;
    }
}

Qt::CursorShape CursorShapeFor(CursorType type)
{
    switch (type) {
    case CursorType::CT_CROSS:
        return Qt::CrossCursor;
    case CursorType::CT_HAND:
        return Qt::PointingHandCursor;
    case CursorType::CT_IBEAM:
        return Qt::IBeamCursor;
    case CursorType::CT_WAIT:
        return Qt::WaitCursor;
    case CursorType::CT_HELP:
        return Qt::WhatsThisCursor;
    case CursorType::CT_EASTRESIZE:
    case CursorType::CT_WESTRESIZE:
    case CursorType::CT_EASTWESTRESIZE:
        return Qt::SizeHorCursor;
    case CursorType::CT_NORTHRESIZE:
    case CursorType::CT_SOUTHRESIZE:
    case CursorType::CT_NORTHSOUTHRESIZE:
        return Qt::SizeVerCursor;
    case CursorType::CT_NORTHEASTRESIZE:
    case CursorType::CT_SOUTHWESTRESIZE:
    case CursorType::CT_NORTHEASTSOUTHWESTRESIZE:
        return Qt::SizeBDiagCursor;
    case CursorType::CT_NORTHWESTRESIZE:
    case CursorType::CT_SOUTHEASTRESIZE:
    case CursorType::CT_NORTHWESTSOUTHEASTRESIZE:
        return Qt::SizeFDiagCursor;
    case CursorType::CT_COLUMNRESIZE:
        return Qt::SplitHCursor;
    case CursorType::CT_ROWRESIZE:
        return Qt::SplitVCursor;
    case CursorType::CT_MOVE:
        return Qt::SizeAllCursor;
    case CursorType::CT_PROGRESS:
        return Qt::BusyCursor;
    case CursorType::CT_NODROP:
    case CursorType::CT_NOTALLOWED:
        return Qt::ForbiddenCursor;
    case CursorType::CT_NONE:
        return Qt::BlankCursor;
    default:
        return Qt::ArrowCursor;
    }
}

std::string TypedText(const QKeyEvent& event)
{
    // Delete types U+007F on X11, but it is an editing key like the arrows: keys of that
    // kind never reach the page.
    if (event.key() == Qt::Key_Delete)
        return {};
    return event.text().toUtf8().toStdString();
}

QPoint CentredOrigin(QSize screen, QSize window)
{
    // C++ division truncates toward zero, as the placement asks for.
    return {(screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2};
}

} // namespace kelra::launcher
