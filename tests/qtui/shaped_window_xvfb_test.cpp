// The shaped window as a real X11 window on a private Xvfb display: no compositor there, so
// the outline comes from the shape mask; the pointer, moved by a real X client, drags it.

#include "kelra/qtui/ShapedWindow.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/Desktop.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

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

// Runs the event loop until the condition holds; false if it still did not at the deadline.
bool Eventually(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(20);
    return done();
}

// How many presses and releases of each button a window has been given, in the order the X
// server sent them: once a later one is counted, every pointer event before it was handled.
class ButtonLog : public QObject
{
public:
    explicit ButtonLog(QWindow* window) : m_window(window) { qApp->installEventFilter(this); }
    ~ButtonLog() override { qApp->removeEventFilter(this); }
    ButtonLog(const ButtonLog&) = delete;
    ButtonLog& operator=(const ButtonLog&) = delete;

    int count(QEvent::Type type, Qt::MouseButton button) const
    {
        return static_cast<int>(
            std::count(m_events.begin(), m_events.end(), std::make_pair(type, button)));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && (event->type() == QEvent::MouseButtonPress ||
                                    event->type() == QEvent::MouseButtonRelease))
            m_events.emplace_back(event->type(), static_cast<QMouseEvent*>(event)->button());
        return false;
    }

private:
    QWindow* m_window;
    std::vector<std::pair<QEvent::Type, Qt::MouseButton>> m_events;
};

// Moves the real pointer to a point of the screen.
bool MovePointer(QPoint to)
{
    return RunXClient(
               {"/usr/bin/xdotool", "mousemove", std::to_string(to.x()), std::to_string(to.y())})
        .exited;
}

bool Button(const char* action, const char* button)
{
    return RunXClient({"/usr/bin/xdotool", action, button}).exited;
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

    // Without a compositor the mask cuts through the middle of the soft rim.
    EXPECT_FALSE(window.mask().contains(QPoint(1, 1)));
    EXPECT_TRUE(window.mask().contains(QPoint(150, 142)));

    // A picture of the screen, once the window is drawn on it: the corner shows the root
    // window, the middle the emblem.
    const QString shotPath = QStringLiteral(KELRA_TEST_OUTPUT_DIR "/shaped-window-xvfb.png");
    QDir().mkpath(QStringLiteral(KELRA_TEST_OUTPUT_DIR));
    const QPoint origin = window.geometry().topLeft();
    QImage screen;
    const auto drawn = [&] {
        const QColor face = screen.pixelColor(origin + QPoint(150, 60));
        return !screen.isNull() && face.blue() < face.red();
    };
    for (int i = 0; i < 100 && !drawn(); ++i) {
        const ProcessResult shot =
            RunXClient({"/usr/bin/import", "-window", "root", shotPath.toStdString()});
        ASSERT_TRUE(shot.exited);
        screen = QImage(shotPath);
    }
    std::cout << "screenshot: " << shotPath.toStdString() << std::endl;
    ASSERT_FALSE(screen.isNull());
    EXPECT_EQ(screen.pixelColor(origin + QPoint(1, 1)), QColor(48, 96, 160))
        << "the corner outside the outline shows what lies behind";
    EXPECT_EQ(screen.pixelColor(origin + QPoint(298, 282)), QColor(48, 96, 160));
    const QColor face = screen.pixelColor(origin + QPoint(150, 60));
    EXPECT_LT(face.blue(), face.red()) << "the emblem's warm face, not the backdrop";

    // Drag by the label: press, move, release with the real pointer, each step once the
    // window has taken in the one before.
    ButtonLog buttons(window.windowHandle());
    const QPoint before = window.pos();
    const QPoint grip = label->mapToGlobal(QPoint(20, 6));
    ASSERT_TRUE(MovePointer(grip));
    ASSERT_TRUE(Button("mousedown", "1"));
    ASSERT_TRUE(
        Eventually([&] { return buttons.count(QEvent::MouseButtonPress, Qt::LeftButton) == 1; }));
    ASSERT_TRUE(MovePointer(grip + QPoint(40, 25)));
    EXPECT_TRUE(Eventually([&] { return window.pos() == before + QPoint(40, 25); }));
    ASSERT_TRUE(MovePointer(grip + QPoint(90, 50)));
    EXPECT_TRUE(Eventually([&] { return window.pos() == before + QPoint(90, 50); }));
    ASSERT_TRUE(Button("mouseup", "1"));
    ASSERT_TRUE(
        Eventually([&] { return buttons.count(QEvent::MouseButtonRelease, Qt::LeftButton) == 1; }));
    EXPECT_EQ(window.pos(), before + QPoint(90, 50));

    // The right button does not move it: the window has handled the move made with it held
    // once it has the button's release.
    const QPoint after = window.pos();
    const QPoint grip2 = window.mapToGlobal(QPoint(150, 40));
    ASSERT_TRUE(MovePointer(grip2));
    ASSERT_TRUE(Button("mousedown", "3"));
    ASSERT_TRUE(MovePointer(grip2 + QPoint(60, 60)));
    ASSERT_TRUE(Button("mouseup", "3"));
    ASSERT_TRUE(Eventually(
        [&] { return buttons.count(QEvent::MouseButtonRelease, Qt::RightButton) == 1; }));
    EXPECT_EQ(window.pos(), after);
}

} // namespace
