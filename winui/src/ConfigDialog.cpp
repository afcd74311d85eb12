/*
 * Shows the options dialog, a modal window with four tab pages, and carries the choices between
 * its controls and an option model. ShowModal stays in the system's modal loop while
 * DialogProcedure finds the object behind the window and hands messages to onMessage. When the
 * window starts up, onInit creates the pages, sets fonts, then places, fills and selects the
 * controls, and each step relies on the ones before it. While the dialog is open the controls hold
 * the player's choices; FormClose reads them back into the model and saves. The object outlives
 * the window, so it can be shown again.
 */
#include "kelra/winui/ConfigDialog.h"

#include "kelra/winui/ResourceIds.h"
#include "kelra/winui/Text.h"

#include <commctrl.h>

#include <kelra/platform/Platform.h>

#include <algorithm>
#include <string_view>

namespace kelra::winui {

namespace look = config_look;
using options::kNoSelection;

namespace {

// The position here is the page number that kPageCaptions, Row::page and m_pages also use, so all
// four must keep the same order.
constexpr int kPageTemplates[4] = {KELRA_IDD_CONFIG_GENERAL, KELRA_IDD_CONFIG_DISPLAY,
                                   KELRA_IDD_CONFIG_GRAPHICS, KELRA_IDD_CONFIG_AUDIO};
constexpr const char* kPageCaptions[4] = {"Opções Gerais", "Exibição", "Gráfico", "Áudio"};

// Decides in placeControls which offset and size a row's control gets.
enum class Kind { Label, Choice, Check, Slider };

// One control to place. A visible line of the dialog takes two rows with the same labelY, one for
// its label and one for the control beside it.
struct Row
{
    // Index into m_pages, 0 to 3.
    int page;
    int id;
    Kind kind;
    int labelY; // the row's label line; the control is centred on it
};

// Every row of every page: its label at x 16 and its control at x 225.
constexpr Row kRows[] = {
    {0, KELRA_IDC_LABEL1, Kind::Label, 16},       {0, KELRA_IDC_MODOJANELA, Kind::Choice, 16},
    {0, KELRA_IDC_LABEL2, Kind::Label, 48},       {0, KELRA_IDC_MODEIME, Kind::Choice, 48},
    {0, KELRA_IDC_LABEL3, Kind::Label, 80},       {0, KELRA_IDC_SOFTWARECURSOR, Kind::Check, 80},
    {0, KELRA_IDC_LABEL12, Kind::Label, 112},     {0, KELRA_IDC_DEBUGLOG, Kind::Check, 112},
    {1, KELRA_IDC_LABEL4, Kind::Label, 16},       {1, KELRA_IDC_RESOLUTIONS, Kind::Choice, 16},
    {1, KELRA_IDC_LABEL5, Kind::Label, 48},       {1, KELRA_IDC_FREQUENCY, Kind::Choice, 48},
    {1, KELRA_IDC_LABEL6, Kind::Label, 80},       {1, KELRA_IDC_GAMMA, Kind::Choice, 80},
    {2, KELRA_IDC_LABEL7, Kind::Label, 16},       {2, KELRA_IDC_FOG, Kind::Choice, 16},
    {2, KELRA_IDC_LABEL8, Kind::Label, 48},       {2, KELRA_IDC_TNL, Kind::Choice, 48},
    {2, KELRA_IDC_LABEL9, Kind::Label, 80},       {2, KELRA_IDC_SHADOW, Kind::Choice, 80},
    {3, KELRA_IDC_LABEL10, Kind::Label, 16},      {3, KELRA_IDC_BGMTRACKBAR, Kind::Slider, 16},
    {3, KELRA_IDC_LABEL11, Kind::Label, 48},      {3, KELRA_IDC_SFXTRACKBAR, Kind::Slider, 48},
};

// Controls are taller than the 13-pixel label line; these offsets centre them on it.
constexpr int kChoiceOffset = 4;
// Half of what the box is taller than the label: (17 - 13) / 2 = 2. With a label line from 80 to
// 93, the box covers 78 to 95.
constexpr int kCheckOffset = 2;
constexpr int kSliderOffset = 10;
constexpr int kCheckSize = 17;
constexpr int kDropDownHeight = 200; // the list when it drops down

template <std::size_t N>
void FillChoice(HWND box, const std::array<std::string_view, N>& items)
{
    // SendMessageW returns only after the box has handled the text, so the temporary wide string
    // lives long enough.
    for (const auto item : items)
        ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
}

// Text at 8 points as a 96-DPI display shows it, whatever DPI the system reports. The programs
// declare no DPI awareness: Windows lays the dialog out at 96 DPI and scales it as a whole,
// and the controls are placed in those pixels. The template's font would instead follow the
// DPI the program is told, which wine reports as the display's to every program, and outgrow
// the pixel layout.
win32::UniqueFont PixelFont(const wchar_t* face)
{
    // A negative height asks for the height of the characters without the internal leading. MulDiv
    // rounds 8 * 96 / 72 = 10.67 to 11, so the font is always 11 pixels high.
    return win32::UniqueFont(::CreateFontW(-::MulDiv(8, 96, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                           FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                           DEFAULT_PITCH | FF_SWISS, face));
}

BOOL CALLBACK SetFont(HWND control, LPARAM font)
{
    ::SendMessageW(control, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
    // TRUE keeps the enumeration going; FALSE would end it after the first control.
    return TRUE;
}

// EnumChildWindows also visits the children of children, so one call reaches the controls on the
// pages, provided the pages already exist. The controls only borrow the font: it has to stay alive
// as long as they do.
void SetFontOfEveryControl(HWND dialog, HFONT font)
{
    ::EnumChildWindows(dialog, &SetFont, reinterpret_cast<LPARAM>(font));
}

// Index of the picked entry of a combo box. The box's own "nothing picked" answer becomes
// kNoSelection, the value the model works with.
int Selected(HWND box)
{
    const auto index = ::SendMessageW(box, CB_GETCURSEL, 0, 0);
    return index == CB_ERR ? kNoSelection : static_cast<int>(index);
}

} // namespace

// Copies just the width and height of each mode, in the order the platform layer lists them,
// without sorting or removing repeats here.
std::vector<options::ScreenSize> SystemDisplayModes()
{
    std::vector<options::ScreenSize> modes;
    for (const auto& mode : kelra::DisplayModes())
        modes.push_back({mode.width, mode.height});
    return modes;
}

options::ScreenSize VirtualDesktop()
{
    const auto size = kelra::VirtualScreenSize();
    return {size.width, size.height};
}

ConfigDialog::ConfigDialog(options::LauncherConfig config, std::vector<options::ScreenSize> modes)
    : m_config(std::move(config)), m_modes(std::move(modes))
{
    // FormCreate.
    m_model.FillResolutions(m_modes);
    // Loaded after the resolution lists are filled. All of this happens in the model; there is no
    // window until ShowModal, and showModel brings the result to the screen.
    m_model.LoadOptions(m_config);
}

// Returns only when FormClose has ended the dialog. The model, m_config and m_activePage are left
// as they are, so the next call opens with the last choices on the last page seen.
void ConfigDialog::ShowModal(HWND owner)
{
    // The tab control and the track bars belong to the common controls library. Their classes have
    // to be registered before the templates are loaded, or creating a dialog that uses them fails.
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_TAB_CLASSES | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&classes);
    // The one parameter a dialog can be given is taken by the object's address, so onInit gets the
    // owner through this member.
    m_owner = owner;
    ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(KELRA_IDD_CONFIG), owner,
                      &ConfigDialog::DialogProcedure, reinterpret_cast<LPARAM>(this));
    // By now the system has destroyed the dialog and, with it, its child pages. The handles are
    // only forgotten here, not destroyed a second time.
    m_window = nullptr;
    m_pages = {};
    // WM_SETFONT leaves the ownership of a font with the sender, so the fonts are deleted here,
    // after the controls that drew with them are gone.
    m_font.reset();
    m_infoFont.reset();
}

INT_PTR CALLBACK ConfigDialog::DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam)
{
    // The first message that carries the object's address. It is stored in the window, where the
    // later messages find it.
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        auto* self = reinterpret_cast<ConfigDialog*>(lParam);
        self->m_window = window;
        self->onInit(self->m_owner);
        return TRUE;
    }
    // Messages that come before WM_INITDIALOG, such as WM_SETFONT, find a null pointer here and
    // get the default handling.
    auto* self = reinterpret_cast<ConfigDialog*>(::GetWindowLongPtrW(window, DWLP_USER));
    return self ? self->onMessage(message, wParam, lParam) : FALSE;
}

// Serves all four pages, which are dialogs of their own. A control notifies its direct parent, so
// without this relay onMessage would not hear of a new resolution. Slider movements are not passed
// on; takeControls reads the positions at the end.
INT_PTR CALLBACK ConfigDialog::PageProcedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam)
{
    // The pages hand the picks of their lists up to the dialog.
    if (message == WM_COMMAND) {
        ::SendMessageW(::GetParent(window), message, wParam, lParam);
        return TRUE;
    }
    // Labels, check boxes and track bars all ask with WM_CTLCOLORSTATIC. The brush belongs to the
    // system and must not be deleted.
    if (message == WM_CTLCOLORDLG || message == WM_CTLCOLORSTATIC) {
        // The page shows the tab control's face behind its controls.
        return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

void ConfigDialog::onInit(HWND owner)
{
    // Comes first, since the steps below look up their controls on the pages made here.
    buildPages();
    m_font = PixelFont(L"Tahoma");
    // Must precede placeControls, which measures each label in the font the label has at that
    // moment.
    SetFontOfEveryControl(m_window, m_font.get());
    placeControls();
    fillControls();
    // Needs the entries from fillControls: an index can only be selected once the entry exists.
    showModel();
    selectPage(m_activePage);

    // Client area of fixed size, the frame centred over the launcher's window.
    RECT frame{0, 0, look::kClientWidth, look::kClientHeight};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(m_window, GWL_STYLE)),
                         FALSE, static_cast<DWORD>(::GetWindowLongPtrW(m_window, GWL_EXSTYLE)));
    // AdjustWindowRectEx moves the left and top edges below zero to make room for the frame, so
    // the full size is the difference between the edges, not right and bottom alone.
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // Stays the whole primary screen if there is no owner or its rectangle has no width.
    RECT over{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    RECT ownerRect{};
    if (owner && ::GetWindowRect(owner, &ownerRect) && ownerRect.right > ownerRect.left)
        over = ownerRect;
    // The work area of the launcher's monitor, wherever the player dragged it; the primary
    // monitor's without a launcher.
    const HMONITOR monitor = owner ? ::MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST)
                                   : ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO screen{};
    // GetMonitorInfoW fails unless the structure states its size.
    screen.cbSize = sizeof screen;
    RECT work{};
    if (monitor && ::GetMonitorInfoW(monitor, &screen))
        work = screen.rcWork;
    else
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centred over the owner: one from 100 to 900 and a dialog 400 wide give (1000 - 400) / 2 =
    // 300, which leaves 200 on either side.
    int x = (over.left + over.right - width) / 2;
    int y = (over.top + over.bottom - height) / 2;
    // The whole dialog on that monitor, also when the launcher's window is off its edge.
    x = std::clamp(x, static_cast<int>(work.left), std::max<int>(work.left, work.right - width));
    // The inner max keeps the upper limit from dropping below the lower one, which std::clamp does
    // not allow. With a work area from 0 to 600 and a dialog 700 high the limit is max(0, -100) =
    // 0, so the top edge stays visible and the bottom runs over.
    y = std::clamp(y, static_cast<int>(work.top), std::max<int>(work.top, work.bottom - height));
    ::SetWindowPos(m_window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // On the screen now, not once the modal loop first finds its queue empty.
    ::ShowWindow(m_window, SW_SHOW);

    // Posted rather than called, so that m_onShown runs from the message loop after initialisation
    // has returned.
    if (m_onShown)
        ::PostMessageW(m_window, WM_APP, 0, 0);
}

// Inserts the captions first and measures afterwards, because the space left for the pages depends
// on the row of tabs.
void ConfigDialog::buildPages()
{
    HWND tabs = ::GetDlgItem(m_window, KELRA_IDC_CONFIGCONTROL);
    ::SetWindowPos(tabs, nullptr, look::kPages.left, look::kPages.top,
                   look::kPages.right - look::kPages.left, look::kPages.bottom - look::kPages.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    for (int page = 0; page < 4; ++page) {
        // A named string, because the item wants a writable buffer that lasts until the message
        // has been handled.
        std::wstring caption = Wide(kPageCaptions[page]);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = caption.data();
        ::SendMessageW(tabs, TCM_INSERTITEMW, page, reinterpret_cast<LPARAM>(&item));
    }
    // Starts as the tab control's full rectangle with its origin at 0, 0. TCM_ADJUSTRECT with
    // FALSE shrinks it to the part below the tabs, still relative to the control, which is why
    // kPages.left and kPages.top are added when a page is placed.
    RECT area{0, 0, look::kPages.right - look::kPages.left, look::kPages.bottom - look::kPages.top};
    ::SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    for (int page = 0; page < 4; ++page) {
        // Pages are children of the dialog placed over the tab control's display area and
        // follow it in the tab order.
        HWND sheet = ::CreateDialogParamW(::GetModuleHandleW(nullptr),
                                          MAKEINTRESOURCEW(kPageTemplates[page]), m_window,
                                          &ConfigDialog::PageProcedure, 0);
        ::SetWindowPos(sheet, page == 0 ? tabs : m_pages[page - 1],
                       look::kPages.left + area.left, look::kPages.top + area.top,
                       area.right - area.left, area.bottom - area.top, SWP_NOACTIVATE);
        // Also the anchor behind which the next page is inserted.
        m_pages[page] = sheet;
    }
}

// Works in pixels and overrides the positions from the templates. The pages and the common font
// must be in place before it runs.
void ConfigDialog::placeControls()
{
    for (const Row& row : kRows) {
        HWND item = ::GetDlgItem(m_pages[row.page], row.id);
        int x = look::kControlX, y = row.labelY, width = 0, height = 0;
        switch (row.kind) {
        case Kind::Label: {
            x = look::kLabelX;
            // As wide as its text, one line high.
            wchar_t text[128]{};
            ::GetWindowTextW(item, text, 128);
            HDC dc = ::GetDC(item);
            // A fresh device context holds the system font, so the label's own font has to be
            // selected for the width to be right. The old one goes back before the context is
            // released.
            HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(item, WM_GETFONT, 0, 0)));
            SIZE extent{};
            ::GetTextExtentPoint32W(dc, text, static_cast<int>(::wcslen(text)), &extent);
            ::SelectObject(dc, old);
            ::ReleaseDC(item, dc);
            width = extent.cx;
            height = 13;
            break;
        }
        case Kind::Choice:
            y -= kChoiceOffset;
            width = look::kChoiceWidth;
            // For a drop-down combo box this height includes the open list; the closed box keeps
            // the height its font gives it.
            height = kDropDownHeight;
            break;
        case Kind::Check:
            y -= kCheckOffset;
            width = kCheckSize;
            height = kCheckSize;
            break;
        case Kind::Slider:
            // A slider on the label line at 48 starts at 48 - 10 = 38.
            y -= kSliderOffset;
            width = look::kSliderWidth;
            height = look::kSliderHeight;
            break;
        }
        ::SetWindowPos(item, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::SetWindowPos(control(KELRA_IDC_LISTRESOLUTIONS), nullptr, look::kListResolutions.left,
                   look::kListResolutions.top,
                   look::kListResolutions.right - look::kListResolutions.left,
                   look::kListResolutions.bottom - look::kListResolutions.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);

    // This line sits on the dialog itself, not on a page. It gets its own font here, after the
    // common one was set, so this step must stay behind SetFontOfEveryControl.
    HWND info = ::GetDlgItem(m_window, KELRA_IDC_LBLINFO);
    m_infoFont = PixelFont(L"Verdana");
    ::SendMessageW(info, WM_SETFONT, reinterpret_cast<WPARAM>(m_infoFont.get()), FALSE);
    ::SetWindowPos(info, nullptr, look::kInfo.x, look::kInfo.y, 220, 13,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

// GetDlgItem looks only at direct children, so the pages are searched one by one and then the
// dialog. The first match wins, so an id must not be used on two pages. Pages that are null are
// skipped.
HWND ConfigDialog::control(int id) const
{
    for (HWND page : m_pages)
        if (HWND item = page ? ::GetDlgItem(page, id) : nullptr)
            return item;
    return ::GetDlgItem(m_window, id);
}

// Entries are appended in array order because their position in the box is the index the model
// stores. Nothing is cleared first, so this runs once per window.
void ConfigDialog::fillControls()
{
    FillChoice(control(KELRA_IDC_MODOJANELA), options::kModoJanelaItems);
    FillChoice(control(KELRA_IDC_MODEIME), options::kModeIMEItems);
    FillChoice(control(KELRA_IDC_FREQUENCY), options::kFrequencyItems);
    FillChoice(control(KELRA_IDC_GAMMA), options::kGammaItems);
    FillChoice(control(KELRA_IDC_FOG), options::kFogItems);
    FillChoice(control(KELRA_IDC_TNL), options::kTnlItems);
    FillChoice(control(KELRA_IDC_SHADOW), options::kShadowItems);
    const auto& c = m_model.controls();
    for (const auto& label : c.resolutions)
        ::SendMessageW(control(KELRA_IDC_RESOLUTIONS), CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(Wide(label).c_str()));
    for (const auto& entry : c.listResolutions)
        ::SendMessageW(control(KELRA_IDC_LISTRESOLUTIONS), LB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(Wide(entry).c_str()));
    // Line and page size are both 1, so an arrow key and a click beside the thumb each move a
    // slider by one step.
    for (int id : {KELRA_IDC_BGMTRACKBAR, KELRA_IDC_SFXTRACKBAR}) {
        HWND slider = control(id);
        ::SendMessageW(slider, TBM_SETRANGE, FALSE, MAKELPARAM(options::kSliderMin, options::kSliderMax));
        ::SendMessageW(slider, TBM_SETTICFREQ, 1, 0);
        ::SendMessageW(slider, TBM_SETLINESIZE, 0, 1);
        ::SendMessageW(slider, TBM_SETPAGESIZE, 0, 1);
    }
}

// Model to controls, the reverse of takeControls; a new option needs a line in both. Selecting by
// message sends no CBN_SELCHANGE, so ResolutionsSelect does not run and the resolution list is set
// on its own.
void ConfigDialog::showModel()
{
    const auto& c = m_model.controls();
    const auto choose = [this](int id, int index) {
        ::SendMessageW(control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    };
    choose(KELRA_IDC_MODOJANELA, c.modoJanela);
    choose(KELRA_IDC_MODEIME, c.modeIME);
    ::SendMessageW(control(KELRA_IDC_SOFTWARECURSOR), BM_SETCHECK,
                   c.softwareCursor ? BST_CHECKED : BST_UNCHECKED, 0);
    ::SendMessageW(control(KELRA_IDC_DEBUGLOG), BM_SETCHECK,
                   c.debugLog ? BST_CHECKED : BST_UNCHECKED, 0);
    choose(KELRA_IDC_RESOLUTIONS, c.resolutionsIndex);
    ::SendMessageW(control(KELRA_IDC_LISTRESOLUTIONS), LB_SETCURSEL,
                   static_cast<WPARAM>(c.listResolutionsIndex), 0);
    choose(KELRA_IDC_FREQUENCY, c.frequency);
    choose(KELRA_IDC_GAMMA, c.gamma);
    choose(KELRA_IDC_FOG, c.fog);
    choose(KELRA_IDC_TNL, c.tnl);
    choose(KELRA_IDC_SHADOW, c.shadow);
    ::SendMessageW(control(KELRA_IDC_BGMTRACKBAR), TBM_SETPOS, TRUE, c.bgmPosition);
    ::SendMessageW(control(KELRA_IDC_SFXTRACKBAR), TBM_SETPOS, TRUE, c.sfxPosition);
}

// Overwrites the model with what the controls show, so it must run while the window still exists.
void ConfigDialog::takeControls()
{
    auto& c = m_model.controls();
    c.modoJanela = Selected(control(KELRA_IDC_MODOJANELA));
    c.modeIME = Selected(control(KELRA_IDC_MODEIME));
    c.softwareCursor =
        ::SendMessageW(control(KELRA_IDC_SOFTWARECURSOR), BM_GETCHECK, 0, 0) == BST_CHECKED;
    c.debugLog = ::SendMessageW(control(KELRA_IDC_DEBUGLOG), BM_GETCHECK, 0, 0) == BST_CHECKED;
    c.resolutionsIndex = Selected(control(KELRA_IDC_RESOLUTIONS));
    // A list box has its own message and error value, so Selected, which is for combo boxes,
    // cannot be used.
    const auto listed = ::SendMessageW(control(KELRA_IDC_LISTRESOLUTIONS), LB_GETCURSEL, 0, 0);
    c.listResolutionsIndex = listed == LB_ERR ? kNoSelection : static_cast<int>(listed);
    c.frequency = Selected(control(KELRA_IDC_FREQUENCY));
    c.gamma = Selected(control(KELRA_IDC_GAMMA));
    c.fog = Selected(control(KELRA_IDC_FOG));
    c.tnl = Selected(control(KELRA_IDC_TNL));
    c.shadow = Selected(control(KELRA_IDC_SHADOW));
    // The slider positions go in through the model's setters, unlike the other values, which are
    // written straight to the fields.
    m_model.setBgmPosition(
        static_cast<int>(::SendMessageW(control(KELRA_IDC_BGMTRACKBAR), TBM_GETPOS, 0, 0)));
    m_model.setSfxPosition(
        static_cast<int>(::SendMessageW(control(KELRA_IDC_SFXTRACKBAR), TBM_GETPOS, 0, 0)));
}

// Called at start-up and when the player changes tabs. TCM_SETCURSEL does not send TCN_SELCHANGE,
// so the call from onMessage does not come back to itself.
void ConfigDialog::selectPage(int page)
{
    m_activePage = page;
    ::SendMessageW(::GetDlgItem(m_window, KELRA_IDC_CONFIGCONTROL), TCM_SETCURSEL, page, 0);
    for (int i = 0; i < 4; ++i)
        ::ShowWindow(m_pages[i], i == page ? SW_SHOW : SW_HIDE);
}

// The model decides which entry of the list belongs to the new pick; the list box then follows it.
void ConfigDialog::ResolutionsSelect()
{
    m_model.ResolutionsSelect(Selected(control(KELRA_IDC_RESOLUTIONS)));
    ::SendMessageW(control(KELRA_IDC_LISTRESOLUTIONS), LB_SETCURSEL,
                   static_cast<WPARAM>(m_model.controls().listResolutionsIndex), 0);
}

// Esc and the close box both end here, so closing saves the choices and there is no way to discard
// them. EndDialog only marks the dialog as finished; the system destroys it after the message has
// been handled.
void ConfigDialog::FormClose()
{
    takeControls();
    // Failures are not shown to the player; neither file is left half-written.
    (void)m_model.SaveOptions(m_config);
    ::EndDialog(m_window, 0);
}

INT_PTR ConfigDialog::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // The message onInit posts to itself once the dialog is on the screen.
    case WM_APP:
        if (m_onShown)
            m_onShown(*this);
        return TRUE;
    case WM_NOTIFY: {
        const auto* note = reinterpret_cast<const NMHDR*>(lParam);
        // Other controls and other events of the tab control send WM_NOTIFY too. At TCN_SELCHANGE
        // the new tab is already current, so it can be asked for.
        if (note->idFrom == KELRA_IDC_CONFIGCONTROL && note->code == TCN_SELCHANGE)
            selectPage(static_cast<int>(::SendMessageW(note->hwndFrom, TCM_GETCURSEL, 0, 0)));
        return TRUE;
    }
    case WM_COMMAND:
        // The low word is the control's id, the high word its event. These commands come through
        // PageProcedure. An IDOK, as Enter can send, matches neither branch and does nothing.
        if (LOWORD(wParam) == KELRA_IDC_RESOLUTIONS && HIWORD(wParam) == CBN_SELCHANGE)
            ResolutionsSelect();
        else if (LOWORD(wParam) == IDCANCEL) // Esc, like the close box
            FormClose();
        return TRUE;
    case WM_CLOSE:
        FormClose();
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace kelra::winui
