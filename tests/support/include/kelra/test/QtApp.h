#pragma once
// One QApplication per test process, on the offscreen platform unless a display was chosen
// explicitly through QT_QPA_PLATFORM. Include only from suites that link Qt Widgets.

#include <QApplication>
#include <QByteArray>

namespace kelra::test {

inline QApplication& QtApp()
{
    static int argc = 1;
    static char name[] = "kelra-test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv); // lives until the process ends
    return *app;
}

} // namespace kelra::test
