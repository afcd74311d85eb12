// What every window of the updater shares (UpdaterSession), seen from a stand-in window: the
// worker touches the window only through work queued for the user-interface thread, an outcome
// changes the window in one order, the close timer ends the program the window's way unless
// told otherwise, and work still queued when the session goes does nothing.

#include "UpdaterFixtures.h"

#include "kelra/updater/UpdaterSession.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace kelra;
using namespace kelra::test;

class AnswerHttp : public HttpClient
{
public:
    std::string fetchText(const std::string&, const HttpHeaders&) override
    {
        return "http://h/kelra2launcher|123\r\n";
    }
    void download(const std::string&, const HttpHeaders&, ByteSink&, TransferEvents&) override
    {
        throw HttpError("not used");
    }
};

// The test's thread plays the user-interface thread: it runs the queued work when it likes.
class ManualQueue : public UiQueue
{
public:
    void post(std::function<void()> work) override
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    void runAll()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(m_mutex);
                if (m_work.empty())
                    return;
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
        }
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
};

class RecordingView : public UpdaterView
{
public:
    std::vector<std::string> calls;
    void setInfoText(const std::string& text) override { calls.push_back("text " + text); }
    void stopLogo() override { calls.push_back("stop logo"); }
    void startCloseTimer(std::chrono::milliseconds delay) override
    {
        calls.push_back("close timer " + std::to_string(delay.count()));
    }
    void leaveEventLoop() override { calls.push_back("leave loop"); }
};

class Session : public ::testing::Test
{
protected:
    ZulLauncherServices Services()
    {
        ZulLauncherServices s;
        s.folder = dir.path(); // no temp.data in it: "Update not found!"
        s.updateBaseUrl = "http://127.0.0.1:1";
        s.http = &http;
        s.system = &system;
        s.taskbar = &taskbar;
        s.log = [](const std::string&) {};
        return s;
    }

    TempDir dir;
    AnswerHttp http;
    RecordingSystem system;
    RecordingTaskbar taskbar;
    ManualQueue ui;
    RecordingView view;
};

TEST_F(Session, OutcomeReachesTheWindowOnlyThroughItsThreadAndInOneOrder)
{
    UpdaterSession session(Services(), ui, view);
    session.start();
    EXPECT_EQ(session.requestStamp().size(), 14u);
    session.join();
    EXPECT_TRUE(session.checkFinished());
    EXPECT_TRUE(view.calls.empty()) << "the worker touched the window itself";
    EXPECT_TRUE(taskbar.calls.empty()) << "the worker touched the taskbar itself";

    ui.runAll();
    EXPECT_EQ(view.calls, (std::vector<std::string>{"text Update not found!", "stop logo",
                                                    "close timer 3000"}));
    ASSERT_FALSE(taskbar.calls.empty());
    EXPECT_EQ(taskbar.calls.front(), "state 2");
    EXPECT_EQ(taskbar.calls.back(), "state 3");
    EXPECT_TRUE(system.starts().empty());
}

TEST_F(Session, CloseTimerEndsTheProgramTheWindowsWayUnlessToldOtherwise)
{
    {
        UpdaterSession session(Services(), ui, view);
        session.closeTimerFired();
        EXPECT_EQ(view.calls, (std::vector<std::string>{"leave loop"}));
    }
    view.calls.clear();
    int closed = 0;
    ZulLauncherServices services = Services();
    services.closeProgram = [&closed]() { ++closed; };
    UpdaterSession session(std::move(services), ui, view);
    session.closeTimerFired();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(Session, WorkStillQueuedWhenTheSessionGoesDoesNothing)
{
    {
        UpdaterSession session(Services(), ui, view);
        session.start();
    } // joins the worker; its outcome and taskbar calls wait in the queue
    ui.runAll();
    EXPECT_TRUE(view.calls.empty());
    EXPECT_TRUE(taskbar.calls.empty());
}

TEST_F(Session, WithoutTheCheckOnlyTheStampIsMade)
{
    ZulLauncherServices services = Services();
    services.startCheck = false;
    UpdaterSession session(std::move(services), ui, view);
    session.start();
    EXPECT_EQ(session.requestStamp().size(), 14u);
    EXPECT_TRUE(session.checkFinished());
    ui.runAll();
    EXPECT_TRUE(view.calls.empty());
}

} // namespace
