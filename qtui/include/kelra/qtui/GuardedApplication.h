#pragma once
// The application object of a program with windows. Whatever escapes an event handler (input,
// paint, timers, the queued calls that carry work from other threads) is shown in the
// standard error box and the event loop goes on: one failed handler never ends the program.

#include <QApplication>
#include <QString>
#include <functional>

namespace kelra {

class GuardedApplication : public QApplication
{
public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The standard error box: a critical message box titled with the application's name,
    // over the active window, with the error's text and an OK button. Modal: the loop keeps
    // running under it.
    static void ShowException(const QString& text);

private:
    void showEscaped(const QString& text);

    // An error escaping while the box is still open (a handler failing on every paint would
    // otherwise stack boxes without end) goes to stderr instead.
    bool m_showing = false;
};

} // namespace kelra
