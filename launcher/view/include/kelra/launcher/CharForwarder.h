#pragma once
// AppEventsMessage: every character typed into any window of the application (the main
// window, the splash, the options dialog) is handed to the page as a character event, and
// nothing else is: key-down and key-up never reach it. Events are still delivered as usual.

#include <QObject>
#include <functional>

namespace kelra::browser {
struct KeyEvent;
}

namespace kelra::launcher {

class CharForwarder : public QObject
{
    Q_OBJECT

public:
    using Send = std::function<void(const browser::KeyEvent&)>;
    // Installs itself on the application.
    explicit CharForwarder(Send send, QObject* parent = nullptr);
    ~CharForwarder() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Send m_send;
};

} // namespace kelra::launcher
