// The options dialog as a Win32 dialog under wine: its controls, captions, places and tab
// order, the display modes of the system, and its save against the Linux suite's golden files.

#include "Screenshot.h"

#include <commctrl.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <gtest/gtest.h>
#include <kelra/platform/Platform.h>
#include <kelra/winui/ConfigDialog.h>
#include <kelra/winui/ResourceIds.h>
#include <kelra/winui/Text.h>
#include <set>
#include <sstream>
#include <utility>

namespace kelra::winui {
namespace {

using options::ScreenSize;

// Binary mode keeps the \r\n line ends, so comparisons are byte for byte. A file that can't be
// opened reads as an empty string, which then shows up as a difference from the expected text.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Golden(const std::string& name)
{
    return ReadFile(std::filesystem::path(KELRA_OPTIONS_GOLDEN_DIR) / name);
}

// Gives each test an empty folder for the dialog's files. Process id and test name are both in its
// name, so tests running side by side do not share files.
class OptionsDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("kelra-options-" + std::to_string(::GetCurrentProcessId()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an earlier run with the same process id would make the installation look
        // used, and the tests of the defaults need a fresh one.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string read(const char* name) const { return ReadFile(m_dir / name); }

    std::filesystem::path m_dir;
};

// The modes a 1920 by 1080 display lists: sizes repeat for depths and rates, small ones too.
const std::vector<ScreenSize> kModes = {{1920, 1080}, {640, 480},  {1920, 1080}, {1280, 720},
                                        {800, 600},   {1280, 720}, {1024, 768}};
// A fixed desktop size handed to the configuration in place of the machine's own, so the defaults
// match golden files made for 1920x1080 on whatever display the tests run.
constexpr ScreenSize kFullHd{1920, 1080};

// Looks for a control on the pages first and then on the dialog itself, so callers need not know
// which page holds it. Hidden pages are searched too, so no page has to be shown first. Null if
// the id is found nowhere.
HWND Item(ConfigDialog& d, int id)
{
    for (HWND page : d.pages())
        if (HWND item = ::GetDlgItem(page, id))
            return item;
    return ::GetDlgItem(d.window(), id);
}

// Returns UTF-8, so captions compare directly with the accented literals in the tests. Texts over
// 255 characters are cut.
std::string Text(HWND window)
{
    wchar_t text[256]{};
    ::GetWindowTextW(window, text, 256);
    return Utf8(text);
}

// The text of a combo box's selected entry. Without a selection it gives "(none)", which keeps
// CB_ERR from being used as an index and reads clearly in a failed comparison.
std::string Chosen(ConfigDialog& d, int id)
{
    HWND box = Item(d, id);
    const auto index = ::SendMessageW(box, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR)
        return "(none)";
    wchar_t text[256]{};
    ::SendMessageW(box, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    return Utf8(text);
}

// A control's rectangle in its parent's client coordinates.
RECT Place(HWND item)
{
    // Window rectangles come in screen coordinates. Mapping the two corners as two points turns
    // them into the parent's, so the layout checks do not depend on where the dialog stands.
    RECT r{};
    ::GetWindowRect(item, &r);
    ::MapWindowPoints(nullptr, ::GetParent(item), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Posted and not sent: the call returns at once and the closing is done by the message loop, after
// the code that asked for it has gone on.
void Close(ConfigDialog& d)
{
    ::PostMessageW(d.window(), WM_CLOSE, 0, 0);
}

// Follows one dialog through its creation, a first showing and a second one, and compares both
// files at each stage. Creation alone must already write the defaults, and closing has its own
// golden files because the save on closing may differ from them.
TEST_F(OptionsDialog, FreshInstallationOpensWithDefaultsAndClosesToTheGoldenFiles)
{
    ConfigDialog dialog(options::LauncherConfig(m_dir, kFullHd), kModes);
    EXPECT_EQ(read("kelra2.dat"), Golden("default-1920x1080.dat"));
    EXPECT_EQ(read("kelra2.cfg"), Golden("default-1920x1080.cfg"));

    // The checks sit in a callback. Without this flag a callback that did not run would let the
    // test pass with nothing checked.
    bool shown = false;
    dialog.setOnShown([&](ConfigDialog& d) {
        shown = true;
        EXPECT_EQ(Chosen(d, KELRA_IDC_RESOLUTIONS), "1920x1080");
        // The list box has to select the same entry as the resolution box, here the first.
        EXPECT_EQ(::SendMessageW(Item(d, KELRA_IDC_LISTRESOLUTIONS), LB_GETCURSEL, 0, 0), 0);
        EXPECT_EQ(Chosen(d, KELRA_IDC_FREQUENCY), "60");
        EXPECT_EQ(Chosen(d, KELRA_IDC_GAMMA), "1");
        // The sliders run from 0 to 5, so a fresh installation starts with both at full.
        EXPECT_EQ(::SendMessageW(Item(d, KELRA_IDC_BGMTRACKBAR), TBM_GETPOS, 0, 0), 5);
        EXPECT_EQ(::SendMessageW(Item(d, KELRA_IDC_SFXTRACKBAR), TBM_GETPOS, 0, 0), 5);
        EXPECT_EQ(::SendMessageW(Item(d, KELRA_IDC_SOFTWARECURSOR), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_EQ(::SendMessageW(Item(d, KELRA_IDC_DEBUGLOG), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        EXPECT_EQ(Chosen(d, KELRA_IDC_MODOJANELA), "Tela Cheia");
        EXPECT_EQ(Chosen(d, KELRA_IDC_MODEIME), "IME Externo");
        EXPECT_EQ(Chosen(d, KELRA_IDC_FOG), "Alta");
        EXPECT_EQ(Chosen(d, KELRA_IDC_TNL), "Automático");
        EXPECT_EQ(Chosen(d, KELRA_IDC_SHADOW), "Alta");
        Close(d);
    });
    dialog.ShowModal(nullptr);
    ASSERT_TRUE(shown);
    EXPECT_EQ(read("kelra2.cfg"), Golden("first-close-1920x1080.cfg"));
    EXPECT_EQ(read("kelra2.dat"), Golden("first-close-1920x1080.dat"));

    // Opened again: as it was left, and closing without changes writes the same bytes.
    dialog.setOnShown([](ConfigDialog& d) { Close(d); });
    // The second showing reuses the same dialog object, so this also checks that it can be shown
    // again after a close.
    dialog.ShowModal(nullptr);
    EXPECT_EQ(read("kelra2.cfg"), Golden("first-close-1920x1080.cfg"));
    EXPECT_EQ(read("kelra2.dat"), Golden("first-close-1920x1080.dat"));
}

// Changes controls the way a player would, closes, and looks for the new values in both files. It
// searches for single entries instead of comparing whole files, so a failure points at the entry
// that was lost.
TEST_F(OptionsDialog, PickedEntriesReachBothFiles)
{
    ConfigDialog dialog(options::LauncherConfig(m_dir, kFullHd), kModes);
    // Setting a combo box's selection by message does not send its parent CBN_SELCHANGE, as a
    // player's click would. The test sends that itself, to the page that holds the box, or the
    // dialog would not learn of the new resolution.
    dialog.setOnShown([](ConfigDialog& d) {
        // The player picks 1280x720: the stored twin follows.
        HWND resolutions = Item(d, KELRA_IDC_RESOLUTIONS);
        ::SendMessageW(resolutions, CB_SETCURSEL, 1, 0);
        ::SendMessageW(d.pages()[1], WM_COMMAND, MAKEWPARAM(KELRA_IDC_RESOLUTIONS, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(resolutions));
        // Entry 1 is 1280x720 although kModes has 640x480 second: a size is listed once, and
        // 640x480 is too small to be listed.
        EXPECT_EQ(::SendMessageW(Item(d, KELRA_IDC_LISTRESOLUTIONS), LB_GETCURSEL, 0, 0), 1);
        ::SendMessageW(Item(d, KELRA_IDC_MODOJANELA), CB_SETCURSEL, 1, 0);
        ::SendMessageW(Item(d, KELRA_IDC_DEBUGLOG), BM_SETCHECK, BST_CHECKED, 0);
        ::SendMessageW(Item(d, KELRA_IDC_BGMTRACKBAR), TBM_SETPOS, TRUE, 2);
        ::SendMessageW(Item(d, KELRA_IDC_SHADOW), CB_SETCURSEL, 0, 0);
        Close(d);
    });
    dialog.ShowModal(nullptr);
    const std::string cfg = read("kelra2.cfg");
    // Column spacing and line ends are part of the match, and height must follow width directly.
    // The whole file is printed on failure.
    EXPECT_NE(cfg.find("WIDTH              1280\r\nHEIGHT             720\r\n"), std::string::npos)
        << cfg;
    EXPECT_NE(cfg.find("WINDOWED             1\r\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("MUSIC_VOLUME             2\r\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("SHADOW_LEVEL             0\r\n"), std::string::npos) << cfg;
    const std::string dat = read("kelra2.dat");
    EXPECT_NE(dat.find("SOFTWARE_DEBUGLOG=1"), std::string::npos) << dat;
    EXPECT_NE(dat.find("WIDTH=1280"), std::string::npos) << dat;
    EXPECT_NE(dat.find("WINDOWED=1"), std::string::npos) << dat;
    // The picked value must also be in the dialog's model after the close, not only in the file.
    EXPECT_EQ(dialog.model().controls().bgmPosition, 2);
}

// Walks the Tab key's path from start and collects the ids until it comes round again; start
// itself is left out. Windows passes over hidden and disabled controls, so only the shown page's
// controls turn up.
std::vector<int> TabOrder(HWND dialog, HWND start)
{
    std::vector<int> ids;
    HWND at = start;
    // The bound of 20 steps ends the walk should the path circle without coming back to start.
    for (int guard = 0; guard < 20; ++guard) {
        at = ::GetNextDlgTabItem(dialog, at, FALSE);
        if (!at || at == start)
            break;
        ids.push_back(::GetDlgCtrlID(at));
    }
    return ids;
}

// Pins the dialog's look in pixels: window, tabs, labels, controls and the Tab key's path. All of
// it is checked in one showing, since the window has to exist for its measurements.
TEST_F(OptionsDialog, ControlsCaptionsPlacesAndTabOrder)
{
    ConfigDialog dialog(options::LauncherConfig(m_dir, kFullHd), kModes);
    dialog.setOnShown([](ConfigDialog& d) {
        HWND w = d.window();
        EXPECT_EQ(Text(w), "Opções");
        RECT client{};
        ::GetClientRect(w, &client);
        // The client area is compared and not the frame, whose borders and caption depend on the
        // system's settings.
        EXPECT_EQ(client.right, 481);
        EXPECT_EQ(client.bottom, 225);
        const LONG style = ::GetWindowLongW(w, GWL_STYLE);
        EXPECT_TRUE(style & WS_SYSMENU);
        // Neither minimised, maximised nor resized: the fixed places checked below rely on a fixed
        // client size.
        EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));

        HWND tabs = ::GetDlgItem(w, KELRA_IDC_CONFIGCONTROL);
        const RECT pages = Place(tabs);
        EXPECT_EQ(pages.left, 8);
        EXPECT_EQ(pages.top, 8);
        EXPECT_EQ(pages.right - pages.left, 465);
        EXPECT_EQ(pages.bottom - pages.top, 185);
        const char* captions[] = {"Opções Gerais", "Exibição", "Gráfico", "Áudio"};
        ASSERT_EQ(::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 4);
        for (int i = 0; i < 4; ++i) {
            wchar_t text[64]{};
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = text;
            // The tab control copies the caption into the buffer given here, so the buffer's size
            // must go with it.
            item.cchTextMax = 64;
            ::SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item));
            EXPECT_EQ(Utf8(text), captions[i]);
        }
        EXPECT_EQ(d.activePage(), 0);
        HWND info = ::GetDlgItem(w, KELRA_IDC_LBLINFO);
        EXPECT_EQ(Text(info), "Versão de compilação: 2.0.5-110419");
        // The version line is a disabled control, which draws it greyed.
        EXPECT_FALSE(::IsWindowEnabled(info));
        EXPECT_EQ(Place(info).left, 8);
        EXPECT_EQ(Place(info).top, 201);

        const std::pair<int, const char*> labels[] = {
            {KELRA_IDC_LABEL1, "Modo de Janela"}, {KELRA_IDC_LABEL2, "Modo IME"},
            {KELRA_IDC_LABEL3, "Usar cursor do computador"},
            {KELRA_IDC_LABEL12, "Usar depuração de Log"}, {KELRA_IDC_LABEL4, "Resolução"},
            {KELRA_IDC_LABEL5, "Freqüência"}, {KELRA_IDC_LABEL6, "Brilho"},
            {KELRA_IDC_LABEL7, "Neblina"}, {KELRA_IDC_LABEL8, "Gráfico"},
            {KELRA_IDC_LABEL9, "Sombra"}, {KELRA_IDC_LABEL10, "Músicas"},
            {KELRA_IDC_LABEL11, "Efeitos"}};
        // Labels of all four pages are checked in one pass; Item finds them on hidden pages too.
        // Places are relative to the page, so each label has the same left edge.
        for (const auto& [id, caption] : labels) {
            EXPECT_EQ(Text(Item(d, id)), caption);
            EXPECT_EQ(Place(Item(d, id)).left, 16) << caption;
        }
        // Each row's control at x 225, centred on its label's line.
        const std::pair<int, int> rows[] = {
            {KELRA_IDC_MODOJANELA, 16}, {KELRA_IDC_MODEIME, 48}, {KELRA_IDC_RESOLUTIONS, 16},
            {KELRA_IDC_FREQUENCY, 48},  {KELRA_IDC_GAMMA, 80},   {KELRA_IDC_FOG, 16},
            {KELRA_IDC_TNL, 48},        {KELRA_IDC_SHADOW, 80}};
        for (const auto& [id, labelY] : rows) {
            const RECT r = Place(Item(d, id));
            EXPECT_EQ(r.left, 225) << id;
            EXPECT_EQ(r.right - r.left, 128) << id;
            // The box starts four pixels above its label: a label at 48 puts it at 44.
            EXPECT_EQ(r.top, labelY - 4) << id;
            // The low two bits of the style hold the combo box's kind. CBS_DROPDOWNLIST is 3, a
            // list to pick from with no free typing.
            EXPECT_EQ(::GetWindowLongW(Item(d, id), GWL_STYLE) & 3, CBS_DROPDOWNLIST) << id;
        }
        for (int id : {KELRA_IDC_BGMTRACKBAR, KELRA_IDC_SFXTRACKBAR}) {
            const RECT r = Place(Item(d, id));
            EXPECT_EQ(r.left, 225);
            EXPECT_EQ(r.right - r.left, 150);
            EXPECT_EQ(r.bottom - r.top, 36);
            EXPECT_EQ(::SendMessageW(Item(d, id), TBM_GETRANGEMIN, 0, 0), 0);
            // Six positions, 0 to 5, matching the volume numbers the configuration file stores.
            EXPECT_EQ(::SendMessageW(Item(d, id), TBM_GETRANGEMAX, 0, 0), 5);
        }
        // The list that mirrors the resolution box is one pixel high, so a player hardly sees it,
        // yet it is a real control and has its place in the tab order below.
        const RECT list = Place(Item(d, KELRA_IDC_LISTRESOLUTIONS));
        EXPECT_EQ(list.left, 317);
        EXPECT_EQ(list.top, 171);
        EXPECT_EQ(list.right - list.left, 121);
        EXPECT_EQ(list.bottom - list.top, 1);

        // Page by page: the page control, then the shown page's controls in their order.
        const std::vector<std::vector<int>> orders = {
            {KELRA_IDC_MODOJANELA, KELRA_IDC_MODEIME, KELRA_IDC_SOFTWARECURSOR, KELRA_IDC_DEBUGLOG},
            {KELRA_IDC_RESOLUTIONS, KELRA_IDC_FREQUENCY, KELRA_IDC_GAMMA, KELRA_IDC_LISTRESOLUTIONS},
            {KELRA_IDC_SHADOW, KELRA_IDC_TNL, KELRA_IDC_FOG},
            {KELRA_IDC_BGMTRACKBAR, KELRA_IDC_SFXTRACKBAR}};
        // Used for the pictures' file names and the failure messages; the order is that of the
        // tabs.
        const char* names[] = {"general", "display", "graphics", "audio"};
        for (int page = 0; page < 4; ++page) {
            ::SendMessageW(tabs, TCM_SETCURSEL, page, 0);
            // TCM_SETCURSEL moves the tab without sending TCN_SELCHANGE, so the test sends the
            // notification a click would cause. Without it the dialog would keep showing the old
            // page.
            NMHDR note{tabs, KELRA_IDC_CONFIGCONTROL, static_cast<UINT>(TCN_SELCHANGE)};
            ::SendMessageW(w, WM_NOTIFY, KELRA_IDC_CONFIGCONTROL, reinterpret_cast<LPARAM>(&note));
            EXPECT_EQ(d.activePage(), page);
            EXPECT_EQ(TabOrder(w, tabs), orders[page]) << names[page];
            // Gives the new page time to paint before the screen is copied; otherwise the picture
            // could show the page before it.
            test::Pump(300);
            RECT frame{};
            ::GetWindowRect(w, &frame);
            std::cout << "screenshot: " << test::SaveBmp(test::GrabScreen(frame), std::string("options-") + names[page]).string() << "\n";
        }
        Close(d);
    });
    dialog.ShowModal(nullptr);
    // The page last used stays active for the next showing.
    EXPECT_EQ(dialog.activePage(), 3);
}

// Uses the modes of the display the test runs on, so the expected list is worked out here and not
// written down.
TEST_F(OptionsDialog, ShowsTheDisplaysOwnModes)
{
    const auto modes = SystemDisplayModes();
    ASSERT_FALSE(modes.empty());
    // A set, because the system lists a size once for each depth and rate while the box shows it
    // once.
    std::set<std::pair<int, int>> sizes;
    // Sizes whose sides add up to less than 1400 are left out: 800x600 gives exactly 1400 and
    // stays, 640x480 gives 1120 and goes.
    for (const auto& mode : modes)
        if (mode.width + mode.height >= 1400)
            sizes.insert({mode.width, mode.height});
    ConfigDialog dialog(options::LauncherConfig(m_dir, VirtualDesktop()), modes);
    dialog.setOnShown([&](ConfigDialog& d) {
        HWND box = Item(d, KELRA_IDC_RESOLUTIONS);
        const auto count = ::SendMessageW(box, CB_GETCOUNT, 0, 0);
        // The equal count together with the search for each size below proves the two lists the
        // same: an extra or doubled entry would change the count.
        EXPECT_EQ(static_cast<std::size_t>(count), sizes.size());
        std::set<std::string> shown;
        for (int i = 0; i < count; ++i) {
            wchar_t text[64]{};
            ::SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            shown.insert(Utf8(text));
        }
        for (const auto& [width, height] : sizes)
            EXPECT_TRUE(shown.count(std::to_string(width) + "x" + std::to_string(height)))
                << width << "x" << height;
        // The virtual screen is one of them on a single display: it is the one selected.
        const auto desktop = VirtualDesktop();
        // With several displays the virtual screen can span them all, such as 3840x1080 for two
        // side by side. That is no mode of either, so the selection is checked only when the size
        // is listed.
        if (sizes.count({desktop.width, desktop.height})) {
            EXPECT_EQ(Chosen(d, KELRA_IDC_RESOLUTIONS),
                      std::to_string(desktop.width) + "x" + std::to_string(desktop.height));
        }
        Close(d);
    });
    dialog.ShowModal(nullptr);
}

} // namespace
} // namespace kelra::winui

namespace kelra::winui {
namespace {

// Adds one monitor's work area and whether it is the primary one. The data must point to a vector
// of exactly this type, as the cast can't check it. TRUE asks for the next monitor.
BOOL CALLBACK AddWorkArea(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // A monitor that gives no information is skipped, and the enumeration goes on with the others.
    if (::GetMonitorInfoW(monitor, &info)) {
        auto* all = reinterpret_cast<std::vector<std::pair<RECT, bool>>*>(data);
        all->push_back({info.rcWork, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    }
    return TRUE;
}

// A stand-in for the launcher's window: a plain top-level window at a given place.
class OwnerWindow
{
public:
    // A popup without a border covers exactly the given rectangle. The system's own STATIC class
    // spares registering one.
    explicit OwnerWindow(RECT place)
    {
        m_window = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, place.left,
                                     place.top, place.right - place.left,
                                     place.bottom - place.top, nullptr, nullptr, nullptr, nullptr);
    }
    ~OwnerWindow() { ::DestroyWindow(m_window); }
    // The object owns its window, and a copy would destroy the same window a second time.
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND get() const { return m_window; }

private:
    HWND m_window = nullptr;
};

// Where the launcher was dragged: centred on a monitor, near its top left corner, and a third
// over its right edge. The dialog opens centred over the launcher on the launcher's monitor, moved
// only as far as that monitor's work area needs.
TEST_F(OptionsDialog, OpensCentredOverTheLauncherOnTheLaunchersMonitor)
{
    std::vector<std::pair<RECT, bool>> monitors;
    ::EnumDisplayMonitors(nullptr, nullptr, AddWorkArea, reinterpret_cast<LPARAM>(&monitors));
    // Every monitor wine shows (one on the suite's Xvfb: wine takes its monitors from RandR,
    // where Xvfb has one output whatever its screens and Xinerama).
    ASSERT_FALSE(monitors.empty());
    constexpr int kWidth = 600;
    constexpr int kHeight = 350;
    for (const auto& [work, primary] : monitors) {
        const int midX = (work.left + work.right) / 2;
        const int midY = (work.top + work.bottom) / 2;
        // On a 1920x1080 work area at the origin the first place spans x 660 to 1260. The third
        // spans 1520 to 2120: 400 pixels on the monitor and 200 past its edge, so the larger part
        // still names this monitor.
        const RECT places[] = {
            {midX - kWidth / 2, midY - kHeight / 2, midX + kWidth / 2, midY + kHeight / 2},
            {work.left + 20, work.top + 30, work.left + 20 + kWidth, work.top + 30 + kHeight},
            // Most of it still on this monitor, the rest beyond its edge.
            {work.right - kWidth * 2 / 3, midY, work.right + kWidth / 3, midY + kHeight}};
        for (const RECT& place : places) {
            // Names monitor and place in a failure message, since the same checks run for each of
            // them.
            SCOPED_TRACE((primary ? "primary monitor, launcher at " : "other monitor, launcher at ") +
                         std::to_string(place.left) + "," + std::to_string(place.top));
            // Declared before the dialog, so the owner outlives the dialog it was given to.
            OwnerWindow owner(place);
            ASSERT_NE(owner.get(), nullptr);
            ConfigDialog dialog(options::LauncherConfig(m_dir, kFullHd), kModes);
            // Filled while the dialog is on the screen, as its window can't be relied on once the
            // showing has ended.
            RECT frame{};
            dialog.setOnShown([&](ConfigDialog& d) {
                ::GetWindowRect(d.window(), &frame);
                Close(d);
            });
            dialog.ShowModal(owner.get());
            const int width = frame.right - frame.left;
            const int height = frame.bottom - frame.top;
            // A frame still all zero means the callback did not run; stopping here keeps that from
            // looking like a wrong position.
            ASSERT_GT(width, 0);
            // Centre over the launcher, then hold inside the work area. For the launcher at 1520
            // to 2120 and a dialog 500 wide, (3640 - 500) / 2 = 1570 is past the limit of 1920 -
            // 500 = 1420, so 1420 is expected. The clamp needs a work area at least as wide as the
            // dialog.
            const int x = std::clamp(static_cast<int>(place.left + place.right - width) / 2,
                                     static_cast<int>(work.left),
                                     static_cast<int>(work.right) - width);
            // The same rule downwards, worked out on its own: a dialog pushed in from the right
            // edge must keep its centred height.
            const int y = std::clamp(static_cast<int>(place.top + place.bottom - height) / 2,
                                     static_cast<int>(work.top),
                                     static_cast<int>(work.bottom) - height);
            EXPECT_EQ(frame.left, x);
            EXPECT_EQ(frame.top, y);
        }
    }
}

} // namespace
} // namespace kelra::winui
