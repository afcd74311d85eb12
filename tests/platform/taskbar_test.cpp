/*
 * Checks SystemTaskbar against a real session bus by comparing what it sends with what a second
 * connection receives. The fixture points DBUS_SESSION_BUS_ADDRESS at its own bus. Each fixture
 * test then subscribes a Watcher, initialises the taskbar, makes its calls and collects the
 * resulting signals with take(). The Watcher has to exist before the first call, because the bus
 * does not replay signals to late subscribers. The last two tests do without the fixture, since
 * they need a bus that is absent or disappears midway.
 */
#include "EnvGuard.h"
#include "kelra/platform/Platform.h"
#include "kelra/test/Desktop.h"
#include "kelra/test/TempDir.h"

#include <chrono>
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <variant>

namespace {

using kelra::SystemTaskbar;
using Value = std::variant<bool, double>;

struct Update
{
    std::string sender;
    std::string appUri;
    // The variant keeps the wire type, so a property sent as a double never compares equal to an
    // expected bool, even for 1.0 and true.
    std::map<std::string, Value> properties;
};

// A second client of the bus that watches every launcher-entry signal, as a dock does.
class Watcher
{
public:
    explicit Watcher(const std::string& address)
    {
        DBusError error;
        dbus_error_init(&error);
        // A private connection belongs to this object alone, so the destructor may close it;
        // libdbus forbids closing a shared one. Unlike dbus_bus_get, opening does not register
        // with the bus, hence the separate dbus_bus_register call, which must come before any
        // other bus request.
        m_conn = dbus_connection_open_private(address.c_str(), &error);
        if (!m_conn || !dbus_bus_register(m_conn, &error))
            throw std::runtime_error("cannot watch the bus");
        // With this flag on, libdbus would end the whole test process once the bus goes away.
        dbus_connection_set_exit_on_disconnect(m_conn, FALSE);
        // Passing an error makes this call wait for the bus's reply, so the subscription is in
        // force when the constructor returns and later signals are not missed.
        dbus_bus_add_match(m_conn,
                           "type='signal',interface='com.canonical.Unity.LauncherEntry',"
                           "member='Update'",
                           &error);
        dbus_connection_flush(m_conn);
        if (dbus_error_is_set(&error))
            throw std::runtime_error("cannot watch the signal");
    }
    ~Watcher()
    {
        dbus_connection_close(m_conn);
        dbus_connection_unref(m_conn);
    }
    // A copy would close and release the same connection twice.
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Returns once `count` signals have arrived or 30 seconds have passed, so the result can be
    // shorter; callers assert the size before indexing. It can also be longer, as the inner loop
    // empties the whole queue.
    std::vector<Update> take(std::size_t count)
    {
        std::vector<Update> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            dbus_connection_read_write(m_conn, 100);
            while (DBusMessage* m = dbus_connection_pop_message(m_conn)) {
                // The bus also sends this connection messages of its own, such as NameAcquired;
                // they are released without being recorded.
                if (dbus_message_is_signal(m, "com.canonical.Unity.LauncherEntry", "Update"))
                    out.push_back(decode(m));
                dbus_message_unref(m);
            }
        }
        return out;
    }

private:
    // Reads the string and the dictionary of variants. Strings obtained from the iterators point
    // into the message, so they are copied into the Update before take() releases it.
    static Update decode(DBusMessage* m)
    {
        Update u;
        u.sender = dbus_message_get_sender(m);
        EXPECT_STREQ(dbus_message_get_signature(m), "sa{sv}");
        DBusMessageIter args, dict;
        dbus_message_iter_init(m, &args);
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&args, &uri);
        u.appUri = uri;
        dbus_message_iter_next(&args);
        dbus_message_iter_recurse(&args, &dict);
        // The argument type turns invalid past the last entry, which ends the loop; an empty
        // dictionary leaves `properties` empty.
        while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter entry, variant;
            dbus_message_iter_recurse(&dict, &entry);
            const char* key = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
                // D-Bus booleans are 32 bits wide, so reading straight into a bool would write
                // past it.
                dbus_bool_t b = FALSE;
                dbus_message_iter_get_basic(&variant, &b);
                u.properties[key] = static_cast<bool>(b);
            } else if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_DOUBLE) {
                double d = 0;
                dbus_message_iter_get_basic(&variant, &d);
                u.properties[key] = d;
            } else {
                ADD_FAILURE() << "unexpected type of " << key;
            }
            dbus_message_iter_next(&dict);
        }
        return u;
    }
    DBusConnection* m_conn = nullptr;
};

class Taskbar : public ::testing::Test
{
protected:
    void SetUp() override { m_env.set("DBUS_SESSION_BUS_ADDRESS", m_bus.address()); }
    kelra::test::SessionBus m_bus;
    EnvGuard m_env;
};

TEST_F(Taskbar, StatesMapOntoTheLauncherEntry)
{
    struct Case
    {
        int state;
        bool visible;
        bool urgent;
    };
    // Values outside the known states, here 5 and -1, must look like no progress: bar hidden, not
    // urgent.
    const Case cases[] = {
        {kelra::tsNoProgress, false, false},
        {kelra::tsIndeterminate, true, false},
        {kelra::tsNormal, true, false},
        {kelra::tsError, true, true},
        {kelra::tsPaused, true, false},
        {5, false, false},
        {-1, false, false},
    };
    Watcher watcher(m_bus.address());
    SystemTaskbar taskbar("kelra2launcher.desktop");
    EXPECT_FALSE(taskbar.TaskbarReady());
    ASSERT_TRUE(taskbar.InitTaskbar());
    // Initialising again must succeed too.
    EXPECT_TRUE(taskbar.InitTaskbar());
    EXPECT_TRUE(taskbar.TaskbarReady());
    for (const auto& c : cases)
        EXPECT_TRUE(taskbar.setState(c.state));
    const auto updates = watcher.take(std::size(cases));
    ASSERT_EQ(updates.size(), std::size(cases));
    for (std::size_t i = 0; i < updates.size(); ++i) {
        SCOPED_TRACE("state " + std::to_string(cases[i].state));
        EXPECT_EQ(updates[i].appUri, "application://kelra2launcher.desktop");
        // The whole map is compared, so an additional property, such as a progress value sent with
        // a state change, fails the test.
        const std::map<std::string, Value> expected{{"progress-visible", cases[i].visible},
                                                    {"urgent", cases[i].urgent}};
        EXPECT_EQ(updates[i].properties, expected);
    }
}

TEST_F(Taskbar, ProgressIsAFractionAndShowsTheBar)
{
    struct Case
    {
        std::uint64_t completed;
        std::uint64_t total;
        double progress;
    };
    // Covers the edges: 50 of 200 gives 0.25, 0 of 0 gives 0.0 instead of a division by zero, and
    // 7 of 5 is capped at 1.0. These fractions are exact in binary, so plain equality works.
    const Case cases[] = {
        {0, 100, 0.0},
        {50, 200, 0.25},
        {100, 100, 1.0},
        {0, 0, 0.0},
        {7, 5, 1.0},
        // Sizes past 32 bits stay exact enough.
        {3ull << 32, 4ull << 32, 0.75},
    };
    Watcher watcher(m_bus.address());
    SystemTaskbar taskbar("ZulLauncher.desktop");
    ASSERT_TRUE(taskbar.InitTaskbar());
    for (const auto& c : cases)
        EXPECT_TRUE(taskbar.setProgress(c.completed, c.total));
    const auto updates = watcher.take(std::size(cases));
    ASSERT_EQ(updates.size(), std::size(cases));
    for (std::size_t i = 0; i < updates.size(); ++i) {
        EXPECT_EQ(updates[i].appUri, "application://ZulLauncher.desktop");
        const std::map<std::string, Value> expected{{"progress", cases[i].progress},
                                                    {"progress-visible", true}};
        EXPECT_EQ(updates[i].properties, expected) << i;
    }
}

TEST_F(Taskbar, CallsFromManyThreadsArriveWholeAndInEachCallersOrder)
{
    constexpr int kThreads = 4;
    // Must stay at or below 1000, or the ranges of neighbouring threads would overlap and a value
    // would no longer identify its sender.
    constexpr int kEach = 50;
    Watcher watcher(m_bus.address());
    SystemTaskbar taskbar("kelra2launcher.desktop");
    ASSERT_TRUE(taskbar.InitTaskbar());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&taskbar, t] {
            // Thread t sends t*1000 + i of 10000.
            for (int i = 0; i < kEach; ++i)
                taskbar.setProgress(static_cast<std::uint64_t>(t * 1000 + i), 10000);
        });
    }
    for (auto& th : threads)
        th.join();
    const auto updates = watcher.take(kThreads * kEach);
    ASSERT_EQ(updates.size(), static_cast<std::size_t>(kThreads * kEach));
    int next[kThreads] = {};
    for (const auto& u : updates) {
        // Recovers the integer that was sent. Adding 0.5 rounds, because a fraction like
        // 2049/10000 is inexact and truncation could yield 2048. 2049 then splits into thread 2,
        // call 49.
        const int value =
            static_cast<int>(std::get<double>(u.properties.at("progress")) * 10000 + 0.5);
        const int t = value / 1000;
        // Stops the test before an unexpected value could index past `next`.
        ASSERT_LT(t, kThreads);
        // Each thread's numbers must run 0, 1, 2 and so on, while signals of different threads may
        // interleave freely.
        EXPECT_EQ(value % 1000, next[t]++) << "thread " << t;
    }
}

TEST(TaskbarWithoutBus, EveryCallAnswersFalse)
{
    kelra::test::TempDir emptyRuntime;
    struct Case
    {
        const char* address; // nullptr: unset
    };
    // No address, a well-formed address with no socket behind it, and text that is not an address
    // at all.
    for (const Case c : {Case{nullptr}, Case{"unix:path=/nonexistent/bus"}, Case{"garbage"}}) {
        EnvGuard env;
        c.address ? env.set("DBUS_SESSION_BUS_ADDRESS", c.address)
                  : env.unset("DBUS_SESSION_BUS_ADDRESS");
        // Without an address, libdbus may try a socket named bus in this folder; an empty folder
        // keeps the test off the user's real session bus.
        env.set("XDG_RUNTIME_DIR", emptyRuntime.path().string());
        env.unset("DISPLAY"); // no autolaunch of a bus through X11
        SystemTaskbar taskbar("kelra2launcher.desktop");
        EXPECT_FALSE(taskbar.InitTaskbar());
        EXPECT_FALSE(taskbar.TaskbarReady());
        EXPECT_FALSE(taskbar.setState(kelra::tsError));
        EXPECT_FALSE(taskbar.setProgress(100, 100));
    }
}

TEST(TaskbarBusGone, LaterCallsAnswerFalseAndTheProgramGoesOn)
{
    // Held by pointer so the bus can be destroyed while the taskbar still exists.
    auto bus = std::make_unique<kelra::test::SessionBus>();
    EnvGuard env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
    SystemTaskbar taskbar("kelra2launcher.desktop");
    ASSERT_TRUE(taskbar.InitTaskbar());
    EXPECT_TRUE(taskbar.setState(kelra::tsNormal));
    bus.reset();
    bool answered = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A call made just after the bus ends may still answer true, so the test repeats it until one
    // answers false, for up to 30 seconds.
    while (answered && std::chrono::steady_clock::now() < deadline) {
        answered = taskbar.setProgress(1, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(answered);
}

} // namespace
