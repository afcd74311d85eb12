// The shaped window as a real X11 window on a private Xvfb display: no compositor there, so
// the outline comes from the shape mask; the pointer, moved by a real X client, drags it.

#include "kelra/qtui/ShapedWindow.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/Desktop.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

using kelra::ShapedWindow;
using namespace kelra::test;

// The display and the application for the whole test program, ended after the last test so
// no Xvfb outlives it.
class XvfbEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_display = std::make_unique<XvfbDisplay>(800, 600);
        ::setenv("DISPLAY", m_display->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override
    {
        m_app.reset();
        m_display.reset();
    }
    const std::string& display() const { return m_display->display(); }

private:
    std::unique_ptr<XvfbDisplay> m_display;
    int m_argc = 1;
    char m_name[16] = "kelra-xvfb-test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

XvfbEnvironment* const g_xvfb =
    static_cast<XvfbEnvironment*>(::testing::AddGlobalTestEnvironment(new XvfbEnvironment));

// Runs an X client to its end while the window keeps handling its events.
ProcessResult RunXClient(std::vector<std::string> argv)
{
    ChildProcess child(std::move(argv), {"DISPLAY=" + g_xvfb->display()});
    ProcessResult result;
    for (int i = 0; i < 1000; ++i) { // up to ~20 s
        QTest::qWait(20);
        if (::waitpid(child.pid(), nullptr, WNOHANG) == child.pid()) {
            result.exited = true;
            return result;
        }
    }
    return child.wait(std::chrono::seconds(1));
}

TEST(ShapedWindowOnX11, IsShapedByItsMaskAndDraggedByThePointer)
{
    EXPECT_FALSE(ShapedWindow::compositing()) << "Xvfb runs no compositor";

    // A blue window behind, so what shows through the outline has a colour of its own.
    QWidget backdrop(nullptr, Qt::Window | Qt::FramelessWindowHint);
    backdrop.setAutoFillBackground(true);
    QPalette blue = backdrop.palette();
    blue.setColor(QPalette::Window, QColor(48, 96, 160));
    backdrop.setPalette(blue);
    backdrop.setGeometry(0, 0, 800, 600);
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));

    ShapedWindow window(QImage(":/updater/background.png"));
    auto* label = new QLabel("Checking Launcher for update...", &window);
    label->setGeometry(8, 208, 284, 13);
    label->setAlignment(Qt::AlignCenter);
    window.setStayOnTop(true);
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);

    // Without a compositor the mask cuts through the middle of the soft rim.
    EXPECT_FALSE(window.mask().contains(QPoint(1, 1)));
    EXPECT_TRUE(window.mask().contains(QPoint(150, 142)));

    // A picture of the screen: the corner shows the root window, the middle the emblem.
    const QString shotPath = QStringLiteral(KELRA_TEST_OUTPUT_DIR "/shaped-window-xvfb.png");
    QDir().mkpath(QStringLiteral(KELRA_TEST_OUTPUT_DIR));
    const ProcessResult shot =
        RunXClient({"/usr/bin/import", "-window", "root", shotPath.toStdString()});
    ASSERT_TRUE(shot.exited);
    std::cout << "screenshot: " << shotPath.toStdString() << std::endl;
    const QImage screen(shotPath);
    ASSERT_FALSE(screen.isNull());
    const QPoint origin = window.geometry().topLeft();
    EXPECT_EQ(screen.pixelColor(origin + QPoint(1, 1)), QColor(48, 96, 160))
        << "the corner outside the outline shows what lies behind";
    EXPECT_EQ(screen.pixelColor(origin + QPoint(298, 282)), QColor(48, 96, 160));
    const QColor face = screen.pixelColor(origin + QPoint(150, 60));
    EXPECT_LT(face.blue(), face.red()) << "the emblem's warm face, not the backdrop";

    // Drag by the label: press, move, release with the real pointer.
    const QPoint before = window.pos();
    const QPoint grip = label->mapToGlobal(QPoint(20, 6));
    const ProcessResult drag = RunXClient(
        {"/usr/bin/xdotool", "mousemove", std::to_string(grip.x()), std::to_string(grip.y()),
         "sleep", "0.2", "mousedown", "1", "sleep", "0.2", "mousemove",
         std::to_string(grip.x() + 40), std::to_string(grip.y() + 25), "sleep", "0.2", "mousemove",
         std::to_string(grip.x() + 90), std::to_string(grip.y() + 50), "sleep", "0.2", "mouseup",
         "1"});
    ASSERT_TRUE(drag.exited);
    QTest::qWait(300);
    EXPECT_EQ(window.pos(), before + QPoint(90, 50));

    // The right button does not move it.
    const QPoint after = window.pos();
    const QPoint grip2 = window.mapToGlobal(QPoint(150, 40));
    RunXClient({"/usr/bin/xdotool", "mousemove", std::to_string(grip2.x()),
                std::to_string(grip2.y()), "mousedown", "3", "mousemove",
                std::to_string(grip2.x() + 60), std::to_string(grip2.y() + 60), "mouseup", "3"});
    QTest::qWait(300);
    EXPECT_EQ(window.pos(), after);
}

} // namespace
