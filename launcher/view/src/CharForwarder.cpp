#include "kelra/launcher/CharForwarder.h"

#include "kelra/launcher/InputMapping.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QWindow>

namespace kelra::launcher {

CharForwarder::CharForwarder(Send send, QObject* parent) : QObject(parent), m_send(std::move(send))
{
    QCoreApplication::instance()->installEventFilter(this);
}

CharForwarder::~CharForwarder()
{
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool CharForwarder::eventFilter(QObject* watched, QEvent* event)
{
    // A key press is delivered to its native window first and then passed along the widget
    // chain, and the application's filter sees each of those deliveries. Looking only at
    // the window delivery takes every press exactly once, whichever widget has the focus.
    if (!m_send)
        return false;
    if (event->type() == QEvent::KeyPress && qobject_cast<QWindow*>(watched)) {
        const std::string text = TypedText(static_cast<const QKeyEvent&>(*event));
        if (!text.empty())
            m_send(text);
    } else if (event->type() == QEvent::InputMethod && watched == QGuiApplication::focusObject()) {
        // What the keyboard composed (a dead key and a letter, a compose sequence, an input
        // method's choice) arrives as committed text for the focused widget, once, in place
        // of the key presses that made it.
        const std::string text =
            CommittedText(static_cast<const QInputMethodEvent&>(*event).commitString());
        if (!text.empty())
            m_send(text);
    }
    return false;
}

} // namespace kelra::launcher
