// Errors escaping event handlers, under the real event loop on Qt's off-screen platform: each
// one shows the standard error box (found as the modal widget and closed like a player would)
// and the loop carries on with the next event.

#include "kelra/qtui/GuardedApplication.h"
#include "kelra/qtui/QtUiQueue.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// LeakSanitizer's switch, present only in a build with it (weak: null elsewhere).
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace kelra {
namespace {

GuardedApplication& App()
{
    static int argc = 1;
    static char name[] = "Guarded Test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static auto* app = new GuardedApplication(argc, argv); // lives until the process ends
    return *app;
}

// A widget whose next paint or mouse press fails, once.
class FailingWidget : public QWidget
{
public:
    bool failPaint = false;
    bool failPress = false;
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::gray);
        if (std::exchange(failPaint, false))
            throw std::runtime_error("paint failed");
    }
    void mousePressEvent(QMouseEvent*) override
    {
        ++presses;
        if (std::exchange(failPress, false))
            throw std::runtime_error("press failed");
    }
};

struct Box
{
    QString title;
    QString text;
};

// Runs the loop with `trigger` as its first event. Every error box that opens is recorded and
// closed; the loop ends with a queued call posted once a box has closed, so the run ending at
// all shows that the loop went on after the failure.
std::vector<Box> RunWithFailure(const std::function<void()>& trigger)
{
    std::vector<Box> boxes;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&boxes] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        boxes.push_back({box->windowTitle(), box->text()});
        box->button(QMessageBox::Ok)->click();
        QtUiQueue().post([] { QCoreApplication::exit(0); });
    });
    closer.start(5);
    QtUiQueue().post(trigger);
    App().exec();
    return boxes;
}

TEST(GuardedApplication, EveryHandlersEscapedErrorIsBoxedAndTheLoopGoesOn)
{
    App().setApplicationDisplayName("Vardo2 Game Launcher");
    FailingWidget widget;
    widget.resize(200, 100);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));

    struct Case
    {
        const char* name;
        std::function<void()> trigger;
        const char* text;
    };
    bool laterCallRan = false;
    const Case cases[] = {
        // Work handed over from a worker thread (the splash's hand-over, the real size).
        {"queued call",
         [&laterCallRan] {
             QtUiQueue ui;
             ui.post([] { throw std::runtime_error("ExecuteLauncher failed"); });
             ui.post([&laterCallRan] { laterCallRan = true; });
         },
         "ExecuteLauncher failed"},
        {"paint",
         [&widget] {
             widget.failPaint = true;
             widget.repaint();
         },
         "paint failed"},
        // Through the window system's path, as a real press arrives.
        {"mouse press",
         [&widget] {
             widget.failPress = true;
             // Qt's widgets library is built without unwinding: the error thrown through its
             // delivery skips the delete of the mouse event it made for the widget. That leak
             // is Qt's and the price of the last-resort box, so it is not counted here.
             if (__lsan_disable)
                 __lsan_disable();
             QTest::mousePress(widget.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
             if (__lsan_enable)
                 __lsan_enable();
             QTest::mouseRelease(widget.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
         },
         "press failed"},
        {"not a standard error", [] { QtUiQueue().post([] { throw 42; }); }, "Unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto boxes = RunWithFailure(c.trigger);
        ASSERT_EQ(boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes[0].title.toStdString(), "Vardo2 Game Launcher") << c.name;
        EXPECT_EQ(boxes[0].text.toStdString(), c.text) << c.name;
    }
    EXPECT_TRUE(laterCallRan);
    EXPECT_EQ(widget.presses, 1);
    // The window that failed still works.
    QTest::mousePress(widget.windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(widget.presses, 2);
}

} // namespace
} // namespace kelra
