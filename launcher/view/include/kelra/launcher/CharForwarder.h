#pragma once
// AppEventsMessage: every character typed into any window of the application (the main
// window, the splash, the options dialog) is handed to the page as UTF-8 text, and nothing
// else is: key-down and key-up never reach it. Events are still delivered as usual.

#include <QObject>
#include <functional>
#include <string_view>

namespace kelra::launcher {

class CharForwarder : public QObject
{
    Q_OBJECT

public:
    // The text one key press typed (never empty).
    using Send = std::function<void(std::string_view utf8)>;
    // Installs itself on the application.
    explicit CharForwarder(Send send, QObject* parent = nullptr);
    ~CharForwarder() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Send m_send;
};

} // namespace kelra::launcher
