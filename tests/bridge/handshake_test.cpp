#include "BridgeFakes.h"

#include <gtest/gtest.h>
#include <memory>

namespace kelra {
namespace {

using test::Gate;
using test::ManualUiQueue;
using test::RecordingTarget;
using test::Workers;
using Calls = std::vector<std::string>;

class HandshakeTest : public ::testing::Test
{
protected:
    ManualUiQueue ui;
    Gate gate;
    Workers workers;
    RecordingTarget splash;
    std::unique_ptr<PageHandshake> handshake =
        std::make_unique<PageHandshake>(ui, gate.waitFunction(), workers.spawnFunction());

    void SetUp() override { handshake->setTarget(&splash); }
    void TearDown() override
    {
        gate.release(100);
        workers.joinAll();
    }
    // Lets every worker finish its wait and its post, then runs the UI work.
    int finish(int waits)
    {
        EXPECT_TRUE(gate.awaitWaiters(static_cast<std::size_t>(waits)));
        gate.release(waits);
        workers.joinAll();
        return ui.runPending();
    }
};

TEST_F(HandshakeTest, WatchdogFailsTheSplashWhenThePageStaysSilent)
{
    handshake->loadEnded();
    ASSERT_TRUE(gate.awaitWaiters(1));
    EXPECT_EQ(ui.runPending(), 0); // nothing before the wait is over
    EXPECT_EQ(finish(1), 1);
    EXPECT_EQ(splash.calls, Calls{"FailLoader"});
    EXPECT_EQ(gate.requested(), std::vector{PageHandshake::kLoadWatchdog});
    EXPECT_EQ(PageHandshake::kLoadWatchdog.count(), 5000);
}

TEST_F(HandshakeTest, OneWatchdogPerLoadEnd)
{
    handshake->loadEnded();
    handshake->loadEnded();
    handshake->loadEnded();
    EXPECT_EQ(finish(3), 3);
    EXPECT_EQ(splash.calls, (Calls{"FailLoader", "FailLoader", "FailLoader"}));
}

TEST_F(HandshakeTest, AnnouncementWithinTheWatchdogHandsOverAndNeverFails)
{
    handshake->loadEnded();
    ASSERT_TRUE(gate.awaitWaiters(1));
    handshake->launcherRead(); // arrives while the watchdog waits
    ASSERT_TRUE(gate.awaitWaiters(2));
    EXPECT_EQ(gate.requested(),
              (std::vector{PageHandshake::kLoadWatchdog, PageHandshake::kReadyDelay}));
    EXPECT_EQ(PageHandshake::kReadyDelay.count(), 3000);
    EXPECT_EQ(finish(2), 1);
    EXPECT_EQ(splash.calls, Calls{"ExecuteLauncher"});

    // Later loads (frames, navigation) find the page ready.
    handshake->loadEnded();
    EXPECT_EQ(finish(1), 0);
    EXPECT_EQ(splash.calls, Calls{"ExecuteLauncher"});
}

TEST_F(HandshakeTest, LateAnnouncementStillHandsOverAfterTheFailure)
{
    handshake->loadEnded();
    EXPECT_EQ(finish(1), 1);
    handshake->launcherRead();
    EXPECT_TRUE(handshake->PageReady());
    EXPECT_EQ(finish(1), 1);
    EXPECT_EQ(splash.calls, (Calls{"FailLoader", "ExecuteLauncher"}));
}

TEST_F(HandshakeTest, EachAnnouncementHasItsOwnReadyDelay)
{
    handshake->launcherRead();
    handshake->launcherRead();
    EXPECT_EQ(finish(2), 2);
    EXPECT_EQ(splash.calls, (Calls{"ExecuteLauncher", "ExecuteLauncher"}));
}

TEST_F(HandshakeTest, TargetSetAfterTheLoadEndStillGetsTheFailure)
{
    handshake->setTarget(nullptr);
    handshake->loadEnded();
    ASSERT_TRUE(gate.awaitWaiters(1));
    handshake->setTarget(&splash);
    EXPECT_EQ(finish(1), 1);
    EXPECT_EQ(splash.calls, Calls{"FailLoader"});
}

TEST_F(HandshakeTest, WorkersWakingAfterTheHandshakeIsGoneChangeNothing)
{
    handshake->loadEnded();
    handshake->launcherRead();
    ASSERT_TRUE(gate.awaitWaiters(2));
    handshake.reset();
    EXPECT_EQ(finish(2), 0);
    EXPECT_TRUE(splash.calls.empty());
}

TEST_F(HandshakeTest, WaitsCutShortByTheOwnersStopChangeNothing)
{
    // The window closes while a watchdog and a ready delay wait: both leave at once, and
    // neither the failure nor the hand-over reaches a window that is going away.
    handshake->loadEnded();
    handshake->launcherRead();
    ASSERT_TRUE(gate.awaitWaiters(2));
    gate.cut(2);
    workers.joinAll();
    EXPECT_EQ(ui.runPending(), 0);
    EXPECT_TRUE(splash.calls.empty());
}

TEST(HandshakeDefaults, RealThreadsPostToTheQueue)
{
    // The default wait and worker: a real TThread and a real sleep; the test only checks
    // that the post arrives, with a generous bound.
    ManualUiQueue ui;
    RecordingTarget splash;
    PageHandshake handshake(ui, [](std::chrono::milliseconds) { return true; });
    handshake.setTarget(&splash);
    handshake.launcherRead();
    const auto deadline = std::chrono::steady_clock::now() + test::kGenerous;
    while (splash.calls.empty() && std::chrono::steady_clock::now() < deadline) {
        ui.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(splash.calls, Calls{"ExecuteLauncher"});
}

} // namespace
} // namespace kelra
