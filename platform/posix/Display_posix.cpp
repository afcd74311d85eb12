// Windows and displays over X11 (through xcb: every request answers with its own error, so a
// window that vanishes mid-search costs nothing and no process-wide error handler is needed).
#include "kelra/platform/Platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace kelra {

namespace {

// xcb allocates replies with malloc, so they have to go back through free, not delete.
struct FreeDeleter
{
    void operator()(void* p) const { std::free(p); }
};
// Holds a reply to the end of its scope; null stands for a failed request. The accessors used
// below return pointers into the reply, so it has to outlive them.
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// A connection of its own for each query: these run rarely and from any thread.
class Connection
{
public:
    // Leaves ok() false when there is no connection or no screen. Callers test that first, since
    // root() and screen() rely on m_screen.
    Connection()
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return;
        int screenNumber = 0;
        m_conn = xcb_connect(display, &screenNumber);
        // xcb_connect returns an object even when it fails, and that too has to be released.
        // Setting m_conn to null afterwards keeps the destructor from releasing it again.
        if (xcb_connection_has_error(m_conn)) {
            xcb_disconnect(m_conn);
            m_conn = nullptr;
            return;
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
        // Steps to the screen that DISPLAY names: ":0.1" sets screenNumber to 1, so one step is
        // taken. Should the list end first, rem is 0 and m_screen stays null.
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        m_screen = it.rem ? it.data : nullptr;
    }
    ~Connection()
    {
        if (m_conn)
            xcb_disconnect(m_conn);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return m_conn && m_screen; }
    xcb_connection_t* get() const { return m_conn; }
    xcb_window_t root() const { return m_screen->root; }
    const xcb_screen_t* screen() const { return m_screen; }

    xcb_atom_t atom(const char* name) const
    {
        // The 1 asks only for an atom that exists already. A name not yet interned on this server
        // gives XCB_ATOM_NONE, which propertyBytes answers with an empty result and no request.
        const auto cookie =
            xcb_intern_atom(m_conn, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_conn, cookie, nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

private:
    xcb_connection_t* m_conn = nullptr;
    // Points into the setup data that m_conn owns, so it is valid only while the connection is
    // open.
    xcb_screen_t* m_screen = nullptr;
};

// The bytes of a property, or nothing when the window or the property is gone.
std::string propertyBytes(const Connection& c, xcb_window_t window, xcb_atom_t property,
                          xcb_atom_t type)
{
    if (property == XCB_ATOM_NONE)
        return {};
    // The length counts 32-bit units: 1 << 20 of them is 4 MiB, and a longer value is cut there. A
    // property of another type than asked for comes back without its bytes, so that result is
    // empty too.
    const auto cookie = xcb_get_property(c.get(), 0, window, property, type, 0, 1u << 20);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c.get(), cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    const int length = xcb_get_property_value_length(reply.get());
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, static_cast<std::size_t>(std::max(length, 0)));
}

struct TitleAtoms
{
    xcb_atom_t netWmName;
    xcb_atom_t utf8String;
};

bool titled(const Connection& c, const TitleAtoms& atoms, xcb_window_t window,
            const std::string& title)
{
    // The EWMH title first; WM_NAME for programs that set only the old one.
    const std::string netName = propertyBytes(c, window, atoms.netWmName, atoms.utf8String);
    // A non-empty _NET_WM_NAME decides alone: if it differs from title, a matching WM_NAME does
    // not count. Bytes are compared, so letter case matters.
    if (!netName.empty())
        return netName == title;
    return propertyBytes(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY) == title;
}

std::vector<xcb_window_t> clientList(const Connection& c)
{
    const std::string bytes =
        propertyBytes(c, c.root(), c.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    // Each window id takes 4 bytes, so 12 bytes give 3 windows. A missing property gives an empty
    // list, which sends the caller on to the root's children.
    std::vector<xcb_window_t> windows(bytes.size() / sizeof(xcb_window_t));
    if (!windows.empty())
        std::memcpy(windows.data(), bytes.data(), windows.size() * sizeof(xcb_window_t));
    return windows;
}

std::vector<xcb_window_t> children(const Connection& c, xcb_window_t parent)
{
    const auto cookie = xcb_query_tree(c.get(), parent);
    XcbReply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c.get(), cookie, nullptr));
    if (!reply)
        return {};
    const xcb_window_t* kids = xcb_query_tree_children(reply.get());
    return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(reply.get()));
}

} // namespace

bool TopLevelWindowExists(const std::string& title)
{
    const Connection c;
    if (!c.ok())
        return false;
    const TitleAtoms atoms{c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING")};
    // A window manager lists the clients it manages. Without one (or when it lists none) the
    // root's children are the top-level windows, each perhaps inside a frame of its own.
    for (const xcb_window_t w : clientList(c)) {
        if (titled(c, atoms, w, title))
            return true;
    }
    // Two levels are searched: the root's child itself, then its own children, where a framed
    // client sits. A window that has vanished by now simply has no children to offer.
    for (const xcb_window_t w : children(c, c.root())) {
        if (titled(c, atoms, w, title))
            return true;
        for (const xcb_window_t inner : children(c, w)) {
            if (titled(c, atoms, inner, title))
                return true;
        }
    }
    return false;
}

std::vector<DisplayMode> DisplayModes()
{
    std::vector<DisplayMode> modes;
    const Connection c;
    if (!c.ok())
        return modes;
    // The "current" request returns what the server already knows, without probing the outputs
    // again, which can be slow.
    const auto cookie = xcb_randr_get_screen_resources_current(c.get(), c.root());
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> res(
        xcb_randr_get_screen_resources_current_reply(c.get(), cookie, nullptr));
    if (!res || xcb_randr_get_screen_resources_current_modes_length(res.get()) == 0) {
        // No RandR: the screen's one size is its only mode.
        modes.push_back({c.screen()->width_in_pixels, c.screen()->height_in_pixels});
        return modes;
    }
    const xcb_randr_mode_info_t* info = xcb_randr_get_screen_resources_current_modes(res.get());
    const int count = xcb_randr_get_screen_resources_current_modes_length(res.get());
    // The current display is the primary output, else the first one with a screen attached;
    // its modes come in the order the output lists them (preferred first).
    std::vector<xcb_randr_output_t> candidates;
    {
        // The primary goes in front and may appear again in the full list. The repeat does no
        // harm, because the loop below returns at the first candidate that yields modes.
        XcbReply<xcb_randr_get_output_primary_reply_t> primary(xcb_randr_get_output_primary_reply(
            c.get(), xcb_randr_get_output_primary(c.get(), c.root()), nullptr));
        if (primary && primary->output != XCB_NONE)
            candidates.push_back(primary->output);
        const xcb_randr_output_t* outputs =
            xcb_randr_get_screen_resources_current_outputs(res.get());
        const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(res.get());
        candidates.insert(candidates.end(), outputs, outputs + outputCount);
    }
    for (const xcb_randr_output_t output : candidates) {
        XcbReply<xcb_randr_get_output_info_reply_t> out(xcb_randr_get_output_info_reply(
            c.get(), xcb_randr_get_output_info(c.get(), output, res->config_timestamp), nullptr));
        if (!out || out->connection != XCB_RANDR_CONNECTION_CONNECTED || out->crtc == XCB_NONE)
            continue;
        const xcb_randr_mode_t* ids = xcb_randr_get_output_info_modes(out.get());
        const int idCount = xcb_randr_get_output_info_modes_length(out.get());
        for (int k = 0; k < idCount; ++k) {
            for (int i = 0; i < count; ++i) {
                // An output lists only mode ids; the sizes are in the screen-wide table. Two modes
                // of one size but different refresh rates both enter the result.
                if (info[i].id == ids[k]) {
                    modes.push_back({info[i].width, info[i].height});
                    break;
                }
            }
        }
        if (!modes.empty())
            return modes;
    }
    for (int i = 0; i < count; ++i)
        modes.push_back({info[i].width, info[i].height});
    return modes;
}

DisplayMode VirtualScreenSize()
{
    const Connection c;
    if (!c.ok())
        return {};
    const auto cookie = xcb_randr_get_screen_resources_current(c.get(), c.root());
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> res(
        xcb_randr_get_screen_resources_current_reply(c.get(), cookie, nullptr));
    int left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    if (res) {
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res.get());
        const int count = xcb_randr_get_screen_resources_current_crtcs_length(res.get());
        for (int i = 0; i < count; ++i) {
            const auto crtcCookie =
                xcb_randr_get_crtc_info(c.get(), crtcs[i], res->config_timestamp);
            XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(
                xcb_randr_get_crtc_info_reply(c.get(), crtcCookie, nullptr));
            if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0)
                continue;
            const int l = crtc->x, t = crtc->y;
            const int r = l + crtc->width, b = t + crtc->height;
            // The first rectangle sets all four edges. Starting from the zeros would count empty
            // space: a single 2560x1440 screen at x = 1920 would come out 4480 wide.
            if (!any) {
                left = l, top = t, right = r, bottom = b;
                any = true;
            } else {
                left = std::min(left, l), top = std::min(top, t);
                right = std::max(right, r), bottom = std::max(bottom, b);
            }
        }
    }
    if (!any)
        return {c.screen()->width_in_pixels, c.screen()->height_in_pixels};
    // Screens of 1920x1080 at 0,0 and 1280x1024 at 1920,0 give the edges 0, 0, 3200 and 1080,
    // hence 3200x1080.
    return {right - left, bottom - top};
}

} // namespace kelra
