#pragma once
// Qt's input and cursor types read into the launcher's own (kelra/launcher/front/Input.h),
// which decide how they reach the page's engine.

#include <QKeyEvent>
#include <QPoint>
#include <QSize>
#include <Qt>
#include <cstdint>
#include <kelra/browser/OffscreenBrowser.h>
#include <kelra/launcher/front/Input.h>
#include <kelra/launcher/front/Layout.h>
#include <optional>
#include <string>
#include <vector>

namespace kelra::launcher {

inline constexpr QPoint kPageOrigin{kPageBox.x, kPageBox.y};

HeldInput HeldFrom(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons);

// Shift, Alt, Ctrl and the held mouse buttons as the engine's event flags; nothing else.
std::uint32_t GetModifiers(Qt::KeyboardModifiers keys, Qt::MouseButtons buttons);

// Left, right and middle; the page knows no other button (back, forward and the like give
// nothing, so they cannot press anything on the page).
std::optional<browser::MouseButtonType> GetMouseButton(Qt::MouseButton button);

// The engine's cursor type onto the window's cursor (CT_NONE hides the pointer).
Qt::CursorShape CursorShapeFor(browser::CursorType type);

// The text a key press types, in UTF-8 as the page takes it; empty for keys that type
// nothing (arrows, Delete, Home, End, function keys).
std::string TypedText(const QKeyEvent& event);
// Text an input method committed (what a dead key and a letter, or a compose sequence, made),
// in UTF-8 as the page takes it.
std::string CommittedText(const QString& text);

// Top-left corner that centres a window of the given size on a screen of the given size
// (halves rounded toward zero, so a screen smaller than the window gives negative values).
QPoint CentredOrigin(QSize screen, QSize window);
// Top-left corner that centres a window of the given size on the primary screen, wherever that
// screen lies on the desktop; (0, 0) without a screen.
QPoint CentredOnPrimaryScreen(QSize window);

} // namespace kelra::launcher
