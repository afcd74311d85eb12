// The updater's window under the offscreen platform: its parts, the outcome and the close
// timer, and a picture of it in the test output folder.

#include "UpdaterFixtures.h"

#include "kelra/net/CurlHttpClient.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/QtApp.h"
#include "kelra/updater/ZulLauncherWindow.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

namespace {

using namespace kelra;
using namespace kelra::test;
namespace fs = std::filesystem;

constexpr const char* kListPath = "/update/vardo_2.0.0.1/inc/zullauncher.ini";

// Creates the output folder first, since saving an image does not create it. Returns the path so
// that a test can load the picture again; a failed save is recorded but does not stop the test.
std::string SaveShot(QWidget& window, const std::string& name)
{
    QDir().mkpath(QStringLiteral(KELRA_TEST_OUTPUT_DIR));
    const QString path = QStringLiteral(KELRA_TEST_OUTPUT_DIR "/") + QString::fromStdString(name);
    EXPECT_TRUE(window.grab().save(path, "PNG"));
    std::cout << "screenshot: " << path.toStdString() << std::endl;
    return path.toStdString();
}

// Waits with the Qt event loop turning, so queued work and timers run meanwhile; a plain sleep
// would hold back the very changes waited for. The condition is asked once more at the end, so a
// change during the last pause still counts.
template <typename Predicate>
bool WaitFor(Predicate done, int milliseconds = 20000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(20);
    return done();
}

// The services handed to a window point at these members. Each test makes its window as a local,
// so the window goes before the members it uses.
class UpdaterWindow : public ::testing::Test
{
protected:
    // Qt needs its application object before the first widget is made, and the tests create their
    // windows in their bodies, after this.
    void SetUp() override { QtApp(); }

    HttpServer server;
    CurlHttpClient http;
    RecordingSystem system;
    RecordingTaskbar taskbar;
    TempDir dir;
    std::vector<std::string> logs;
    // Atomic because the check runs on a worker thread while the test polls these from its own.
    std::atomic<bool> ended{false};
    std::atomic<int> closed{0};

    // The two end callbacks only leave a mark, so the test process lives on. With startCheck false
    // no request is made and the window keeps its first state.
    ZulLauncherServices Services(bool startCheck)
    {
        ZulLauncherServices s;
        s.folder = dir.path();
        s.updateBaseUrl = server.baseUrl();
        s.http = &http;
        s.system = &system;
        s.taskbar = &taskbar;
        s.log = [this](const std::string& line) { logs.push_back(line); };
        s.endProgram = [this]() { ended = true; };
        s.closeProgram = [this]() { ++closed; };
        s.startCheck = startCheck;
        return s;
    }
};

// Runs without the check, so no outcome can change the text, the logo or the timer while they are
// examined.
TEST_F(UpdaterWindow, HasItsPartsWhereTheyBelong)
{
    T_ZulLauncher window(Services(false));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(window.windowTitle(), "_ZulLauncher");
    EXPECT_EQ(window.size(), QSize(300, 284));
    EXPECT_TRUE(window.stayOnTop());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window.mask().contains(QPoint(0, 0))) << "shaped from its background";
    EXPECT_EQ(window.requestStamp().size(), 14u);

    EXPECT_EQ(window.LOGO->geometry(), QRect(60, 56, 180, 100));
    EXPECT_EQ(window.DESC_LOGO->geometry(), QRect(96, 162, 109, 18));
    EXPECT_EQ(window.INFO->geometry(), QRect(8, 208, 284, 13));
    EXPECT_EQ(window.INFO->text(), "Checking Launcher for update...");
    EXPECT_EQ(window.INFO->alignment(), Qt::AlignCenter);
    EXPECT_EQ(window.INFO->palette().color(QPalette::WindowText), QColor(255, 255, 198));
    EXPECT_EQ(window.INFO->font().pointSize(), 8);

    EXPECT_EQ(window.LogoMovie->state(), QMovie::Running);
    // The movie is already running and may have moved on since it began, so a later frame is
    // accepted too. Frames count from 0, which makes 37 the last of the 38.
    EXPECT_GE(window.LogoMovie->currentFrameNumber(), 31) << "the logo begins at frame 31";
    EXPECT_EQ(window.LogoMovie->frameCount(), 38);
    EXPECT_EQ(window.TimerToClose->interval(), 3000);
    // The interval is set from the start, but the timer waits for an outcome to start it.
    EXPECT_FALSE(window.TimerToClose->isActive());

    const std::string path = SaveShot(window, "updater-window-checking.png");
    // The saved file is loaded again, so the checks below also prove that the transparency reached
    // the PNG.
    const QImage shot(QString::fromStdString(path));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(qAlpha(shot.pixel(1, 1)), 0) << "the corners are see-through";
    // The text line is drawn: pale yellow pixels in the INFO row.
    int pale = 0;
    // The ranges cover the INFO label: 208 + 13 = 221 and 8 + 284 = 292, both exclusive. The text
    // colour 255, 255, 198 passes the test below, while white or grey fails because its blue
    // equals its red.
    for (int y = 208; y < 221; ++y)
        for (int x = 8; x < 292; ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 120 && c.blue() < c.red())
                ++pale;
        }
    // A low bound rather than an exact count, since the number of pixels depends on the font and
    // its smoothing.
    EXPECT_GT(pale, 40);
    EXPECT_TRUE(taskbar.calls.empty());
}

TEST_F(UpdaterWindow, OutcomeStopsTheLogoAndClosesThreeSecondsLater)
{
    // The server publishes a launcher but no download lies in the folder.
    WriteProgram(dir / kLauncherFileName, LauncherBuild('A'));
    // The CRC can be any text here: with temp.data missing the run ends before a comparison.
    server.route(kListPath, HttpResponse::text("http://h/kelra2launcher|123\r\n"));

    T_ZulLauncher window(Services(true));
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.INFO->text() != "Checking Launcher for update..."; }));
    EXPECT_EQ(window.INFO->text(), "Update not found!");
    // No event loop turn lies between the wait and these checks, so the logo and the timer must
    // have changed together with the text.
    EXPECT_EQ(window.LogoMovie->state(), QMovie::Paused);
    EXPECT_TRUE(window.TimerToClose->isActive());
    EXPECT_EQ(closed.load(), 0) << "the window stays until the timer fires";
    SaveShot(window, "updater-window-outcome.png");

    ASSERT_TRUE(WaitFor([&] { return closed.load() > 0; }));
    EXPECT_EQ(closed.load(), 1);
    // The worker must be finished before the plain log vector and the recorded starts are read.
    ASSERT_TRUE(WaitFor([&] { return window.checkFinished(); }));
    EXPECT_FALSE(ended.load());
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(system.starts().empty());
    // Progress reached the answer, then the button turned red.
    ASSERT_GE(taskbar.calls.size(), 2u);
    EXPECT_EQ(taskbar.calls.back(), "state 3");
    // This is the position reported when the list has been answered, the last one before the
    // missing download ends the run.
    EXPECT_NE(std::find(taskbar.calls.begin(), taskbar.calls.end(), "progress 90/254"),
              taskbar.calls.end());
    EXPECT_EQ(ReadFile(dir / kLauncherFileName), LauncherBuild('A'));
}

// A successful run shows no outcome, so the text stays and the close timer is never started. The
// end callback is the sign to wait for.
TEST_F(UpdaterWindow, AcceptedDownloadStartsTheNewLauncherAndEnds)
{
    WriteProgram(dir / kLauncherFileName, LauncherBuild('A'));
    WriteFile(dir / kTempFileName, LauncherBuild('B'));
    server.route(kListPath,
                 HttpResponse::text("http://h/kelra2launcher|" + CrcOf(LauncherBuild('B'))));

    T_ZulLauncher window(Services(true));
    window.show();
    ASSERT_TRUE(WaitFor([&] { return ended.load(); }));
    // The callback comes from inside the run, so the test also waits for the worker to finish
    // before it reads the starts and the files.
    ASSERT_TRUE(WaitFor([&] { return window.checkFinished(); }));
    EXPECT_EQ(window.INFO->text(), "Checking Launcher for update...");
    EXPECT_FALSE(window.TimerToClose->isActive());
    ASSERT_EQ(system.starts().size(), 1u);
    EXPECT_EQ(system.starts()[0].file, dir / kLauncherFileName);
    EXPECT_EQ(ReadFile(dir / kLauncherFileName), LauncherBuild('B'));
    EXPECT_FALSE(fs::exists(dir / kTempFileName));
    // The taskbar calls are queued to the window's thread: they run as its loop turns.
    EXPECT_TRUE(WaitFor([&] {
        return std::find(taskbar.calls.begin(), taskbar.calls.end(), "progress 254/254") !=
               taskbar.calls.end();
    }));
}

} // namespace
