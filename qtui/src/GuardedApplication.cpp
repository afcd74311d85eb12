#include "kelra/qtui/GuardedApplication.h"

#include <QMessageBox>
#include <exception>
#include <iostream>

namespace kelra {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showEscaped(QString::fromStdString(error.what()));
    } catch (...) {
        showEscaped(QStringLiteral("Unknown error"));
    }
    // The event counts as handled: its handler has had its go.
    return true;
}

void GuardedApplication::showEscaped(const QString& text)
{
    if (m_showing) {
        std::cerr << "Error while an error box is open: " << text.toStdString() << '\n';
        return;
    }
    m_showing = true;
    try {
        ShowException(text);
    } catch (...) {
        // The box itself failed (no memory left, say): nothing else is left to tell.
    }
    m_showing = false;
}

void GuardedApplication::ShowException(const QString& text)
{
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                          text, QMessageBox::Ok);
}

} // namespace kelra
