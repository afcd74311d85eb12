#include "kelra/launcher/CharForwarder.h"

#include "kelra/launcher/InputMapping.h"

#include <QCoreApplication>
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
    if (event->type() == QEvent::KeyPress && qobject_cast<QWindow*>(watched) && m_send) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        for (const char16_t unit : TypedCharacters(key)) {
            browser::KeyEvent charEvent;
            charEvent.kind = browser::KeyEventType::KEYEVENT_CHAR;
            charEvent.windows_key_code = unit;
            charEvent.native_key_code = static_cast<int>(key.nativeScanCode());
            m_send(charEvent);
        }
    }
    return false;
}

} // namespace kelra::launcher
