// kelra2client: the demo game client started by the launcher.
#include "ClientWindow.h"
#include "kelra/client/GameClient.h"
#include "kelra/common/ExePath.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto settings = kelra::LoadDeploymentSettings();
    const auto check = kelra::client::CheckLaunchArguments(arguments, settings);

    QApplication app(argc, argv);
    // For unattended runs (tests, the demo): close the window after this many milliseconds.
    if (const char* after = std::getenv("KELRA2CLIENT_CLOSE_AFTER_MS"))
        QTimer::singleShot(std::atoi(after), &app, &QApplication::closeAllWindows);

    if (!check.accepted) {
        std::fputs("kelra2client: refused: start the game with kelra2launcher\n", stderr);
        // Not the game's title: the launcher holds back downloads while that window exists.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("kelra2client"),
                        QStringLiteral("Vardo2 is started by its launcher.\n"
                                       "Please open kelra2launcher and press play."),
                        QMessageBox::Ok);
        box.exec();
        return 2;
    }
    kelra::client::ClientWindow window(check,
                                       kelra::ExecutableFolder() / kelra::client::kGameConfigName);
    window.show();
    return app.exec();
}
