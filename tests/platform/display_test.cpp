/*
 * Checks window lookup by title, display modes and virtual screen size against a private X server.
 * An X client in the test makes windows and properties as other programs would, and the functions
 * under test find the server through DISPLAY. The fixture's tests share one server, so they
 * destroy the windows they make. The last test needs no server and expects empty answers.
 */
#include "EnvGuard.h"
#include "kelra/platform/Platform.h"
#include "kelra/test/Desktop.h"

#include <cstring>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

using kelra::TopLevelWindowExists;

// A client of the test's own display that makes windows the way programs and window managers
// do.
class XClient
{
public:
    explicit XClient(const std::string& display)
    {
        m_conn = xcb_connect(display.c_str(), nullptr);
        // xcb_connect returns a connection object even when it fails, so the error state has to be
        // asked for.
        if (xcb_connection_has_error(m_conn))
            throw std::runtime_error("cannot reach " + display);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    }
    ~XClient() { xcb_disconnect(m_conn); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    xcb_window_t root() const { return m_root; }

    // Only queues the requests: the id is made on the client's side, and the window is certain to
    // exist on the server after a later call that syncs, such as setProperty.
    xcb_window_t window(xcb_window_t parent)
    {
        const xcb_window_t w = xcb_generate_id(m_conn);
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, w, parent, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(m_conn, w);
        return w;
    }
    void setProperty(xcb_window_t w, const char* name, const char* type, const std::string& bytes)
    {
        // Format 8 makes the length a count of bytes, not characters: "Framed ção" has 10
        // characters and is sent as 12 bytes.
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, atom(name), atom(type), 8,
                            static_cast<std::uint32_t>(bytes.size()), bytes.data());
        sync();
    }
    void setClientList(const std::vector<xcb_window_t>& windows)
    {
        // Format 32 makes the length a count of windows. An empty list leaves the property in
        // place with no entries.
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_CLIENT_LIST"),
                            XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(windows.size()),
                            windows.data());
        sync();
    }
    void destroy(xcb_window_t w)
    {
        xcb_destroy_window(m_conn, w);
        sync();
    }
    // Asks for something that needs a reply, which comes after the server has handled this
    // connection's earlier requests. Without it TopLevelWindowExists, which is not given this
    // connection, could look before the change is made.
    void sync() { free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }

private:
    xcb_atom_t atom(const char* name)
    {
        // The 0 (only_if_exists) has the server create an unknown atom, so names work with no
        // window manager running.
        auto* reply = xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = reply->atom;
        free(reply);
        return a;
    }
    xcb_connection_t* m_conn;
    xcb_window_t m_root;
};

class Display : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_xvfb = new kelra::test::XvfbDisplay(1280, 1024); }
    static void TearDownTestSuite()
    {
        delete s_xvfb;
        s_xvfb = nullptr;
    }
    void SetUp() override { m_env.set("DISPLAY", s_xvfb->display()); }

    static kelra::test::XvfbDisplay* s_xvfb;
    EnvGuard m_env;
};
kelra::test::XvfbDisplay* Display::s_xvfb = nullptr;

TEST_F(Display, WindowFoundByItsExactTitle)
{
    const std::string title = "Vardo2 - Quintor";
    XClient x(s_xvfb->display());
    EXPECT_FALSE(TopLevelWindowExists(title));

    // The EWMH title in UTF-8, as current toolkits set it.
    const xcb_window_t w = x.window(x.root());
    x.setProperty(w, "_NET_WM_NAME", "UTF8_STRING", title);
    EXPECT_TRUE(TopLevelWindowExists(title));
    // Near misses: a trailing blank, a mere beginning, another case and the empty title.
    for (const char* other : {"Vardo2 - Quintor ", "Vardo2", "vardo2 - quintor", ""})
        EXPECT_FALSE(TopLevelWindowExists(other)) << other;

    // The old title only.
    const xcb_window_t old = x.window(x.root());
    x.setProperty(old, "WM_NAME", "STRING", "Legacy Title");
    EXPECT_TRUE(TopLevelWindowExists("Legacy Title"));

    x.destroy(w);
    EXPECT_FALSE(TopLevelWindowExists(title));
    x.destroy(old);
    EXPECT_FALSE(TopLevelWindowExists("Legacy Title"));
}

TEST_F(Display, WindowInsideAWindowManagersFrames)
{
    XClient x(s_xvfb->display());
    // The chain is root, frame, decoration, client. Only the client gets a title, so a match can
    // come from nowhere else.
    const xcb_window_t frame = x.window(x.root());
    const xcb_window_t decoration = x.window(frame);
    const xcb_window_t client = x.window(decoration);
    x.setProperty(client, "_NET_WM_NAME", "UTF8_STRING", "Framed ção");
    // Two levels below the root: only the manager's client list reaches it.
    EXPECT_FALSE(TopLevelWindowExists("Framed ção"));
    x.setClientList({client});
    EXPECT_TRUE(TopLevelWindowExists("Framed ção"));
    // The list belongs to the root window and would still name the client after its destruction.
    // Destroying the frame takes its inner windows with it.
    x.setClientList({});
    x.destroy(frame);
}

TEST_F(Display, ModesAndVirtualScreenOfTheDisplay)
{
    const auto modes = kelra::DisplayModes();
    ASSERT_FALSE(modes.empty());
    bool current = false;
    for (const auto& m : modes) {
        EXPECT_GT(m.width, 0);
        EXPECT_GT(m.height, 0);
        current = current || (m.width == 1280 && m.height == 1024);
    }
    EXPECT_TRUE(current);
    const auto size = kelra::VirtualScreenSize();
    EXPECT_EQ(size.width, 1280);
    EXPECT_EQ(size.height, 1024);
}

TEST(NoDisplay, AnswersEmpty)
{
    // No display named, a well-formed name with no server expected behind it, and a malformed
    // name.
    for (const char* display : {static_cast<const char*>(nullptr), ":987", "not a display"}) {
        EnvGuard env;
        display ? env.set("DISPLAY", display) : env.unset("DISPLAY");
        EXPECT_FALSE(TopLevelWindowExists("anything"));
        EXPECT_TRUE(kelra::DisplayModes().empty());
        EXPECT_EQ(kelra::VirtualScreenSize().width, 0);
    }
}

} // namespace
