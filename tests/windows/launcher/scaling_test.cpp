// The launcher's windows at the display's scale: they keep their 96-DPI pixel layout whatever
// DPI the system reports (docs/platform-windows.md, "Display scaling"), so every text still
// fits its control and the main window keeps its size. At 96 DPI here; the wine launcher suite
// runs this test again with the prefix at 120, 144 and 192 DPI (KELRA_EXPECTED_DPI names the
// DPI the row set, so a row that did not reach the program fails instead of passing at 96).

#include "Screenshot.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <kelra/launcher/front/Layout.h>
#include <kelra/winui/ConfigDialog.h>
#include <kelra/winui/LauncherWindow.h>
#include <kelra/winui/ResourceIds.h>
#include <kelra/winui/Text.h>
#include <kelra/winui/WinHandles.h>
#include <string>
#include <vector>

namespace kelra::winui {
namespace {

// Read from the screen's device context, so it is the DPI this process is told, which is what the
// row's setting must have reached.
int SystemDpi()
{
    const win32::ScreenDc screen;
    return ::GetDeviceCaps(screen.get(), LOGPIXELSY);
}

// The DPI is part of the name, so runs at different scales do not overwrite each other's pictures.
std::string Name(const std::string& what)
{
    return "scaling-" + std::to_string(SystemDpi()) + "-" + what;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64]{};
    ::GetClassNameW(window, name, 64);
    return name;
}

// A text measured with the control's own font.
SIZE Extent(HWND control, const std::wstring& text)
{
    // The control's font has to be selected first, or the text would be measured in the device
    // context's default font. The old one goes back before the context is released.
    HDC dc = ::GetDC(control);
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return extent;
}

// Collects the handles first, so they are measured after the enumeration. TRUE keeps it going.
BOOL CALLBACK AddControl(HWND control, LPARAM list)
{
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(control);
    return TRUE;
}

// Every text of the dialog that does not fit its control, one line each: the labels in their
// boxes, the lists' entries in their selection fields.
std::vector<std::string> Clipped(HWND dialog)
{
    // The enumeration goes down through all levels below the dialog, so controls on pages that are
    // not shown are measured as well.
    std::vector<HWND> controls;
    ::EnumChildWindows(dialog, &AddControl, reinterpret_cast<LPARAM>(&controls));
    std::vector<std::string> clipped;
    // A text that fills its room exactly still fits; one pixel more in either direction gets it
    // listed with both sizes.
    const auto check = [&](HWND control, const std::wstring& text, SIZE room) {
        const SIZE need = Extent(control, text);
        if (need.cx > room.cx || need.cy > room.cy)
            clipped.push_back(Utf8(text) + ": needs " + std::to_string(need.cx) + "x" +
                              std::to_string(need.cy) + ", has " + std::to_string(room.cx) +
                              "x" + std::to_string(room.cy));
    };
    for (HWND control : controls) {
        RECT client{};
        ::GetClientRect(control, &client);
        // Other classes are passed over: only labels and combo boxes are measured. A label without
        // text has nothing to clip.
        if (ClassOf(control) == L"Static") {
            wchar_t text[256]{};
            if (::GetWindowTextW(control, text, 256) > 0)
                check(control, text, {client.right, client.bottom});
        } else if (ClassOf(control) == L"ComboBox") {
            // An index of -1 asks for the height of the selection field and not of an entry in the
            // opened list.
            const auto field = static_cast<LONG>(::SendMessageW(control, CB_GETITEMHEIGHT,
                                                                static_cast<WPARAM>(-1), 0));
            // The arrow button takes room from the text; a vertical scroll bar's width stands for
            // it.
            const LONG width = client.right - ::GetSystemMetrics(SM_CXVSCROLL);
            const auto count = ::SendMessageW(control, CB_GETCOUNT, 0, 0);
            // Every entry is measured, not just the selected one, as each can come to stand in the
            // field.
            for (LRESULT i = 0; i < count; ++i) {
                wchar_t text[256]{};
                ::SendMessageW(control, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
                check(control, text, {width, field});
            }
        }
    }
    return clipped;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// Checks first the dialog, then the main window, both against sizes that do not change with the
// DPI.
TEST(DisplayScaling, EveryTextFitsItsControlAndTheWindowsKeepTheirPixels)
{
    // Without the variable the DPI is only printed and the test runs at whatever the system has.
    if (const char* expected = std::getenv("KELRA_EXPECTED_DPI")) {
        ASSERT_EQ(SystemDpi(), std::atoi(expected)) << "the row's DPI did not reach the program";
    }
    std::cout << "system DPI " << SystemDpi() << "\n";

    const auto folder = std::filesystem::temp_directory_path() /
                        ("kelra-scaling-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    ConfigDialog dialog(options::LauncherConfig(folder, options::ScreenSize{1920, 1080}),
                        {{1920, 1080}, {1280, 720}, {800, 600}});
    dialog.setOnShown([](ConfigDialog& d) {
        RECT client{};
        ::GetClientRect(d.window(), &client);
        // The same numbers as at 96 DPI; at 144 DPI a scaled dialog would be about half as wide
        // again.
        EXPECT_EQ(client.right, 481);
        EXPECT_EQ(client.bottom, 225);
        HWND tabs = ::GetDlgItem(d.window(), KELRA_IDC_CONFIGCONTROL);
        const char* names[] = {"general", "display", "graphics", "audio"};
        for (int page = 0; page < 4; ++page) {
            ::SendMessageW(tabs, TCM_SETCURSEL, page, 0);
            // Selecting a tab by message does not notify the dialog, so the notification is sent
            // by hand.
            NMHDR note{tabs, KELRA_IDC_CONFIGCONTROL, static_cast<UINT>(TCN_SELCHANGE)};
            ::SendMessageW(d.window(), WM_NOTIFY, KELRA_IDC_CONFIGCONTROL,
                           reinterpret_cast<LPARAM>(&note));
            test::Pump(300);
            RECT frame{};
            ::GetWindowRect(d.window(), &frame);
            std::cout << "screenshot: "
                      << test::SaveBmp(test::GrabScreen(frame), Name(names[page])).string() << "\n";
        }
        // Once after the loop is enough, since the controls of all pages are measured together.
        const auto clipped = Clipped(d.window());
        EXPECT_TRUE(clipped.empty()) << "clipped at " << SystemDpi() << " DPI:\n"
                                     << Lines(clipped);
        ::PostMessageW(d.window(), WM_CLOSE, 0, 0);
    });
    dialog.ShowModal(nullptr);

    // Declared before the window and so destroyed after it: the window lives wholly inside the
    // apartment.
    win32::ComApartment com;
    LauncherWindow window;
    window.showHidden();
    window.showRealSize();
    // Four bytes a pixel, each 0x60. With equal bytes the order of the colours does not matter,
    // and the page shows as 0x606060.
    std::vector<std::uint8_t> page(static_cast<std::size_t>(launcher::kPageWidth) *
                                       launcher::kPageHeight * 4,
                                   0x60);
    // The one changed rectangle covers the whole page, so all of it is due to be drawn.
    window.chrmosrPaint(page.data(), launcher::kPageWidth, launcher::kPageHeight,
                        {{0, 0, launcher::kPageWidth, launcher::kPageHeight}});
    RECT place{};
    ::GetWindowRect(window.handle(), &place);
    EXPECT_EQ(place.right - place.left, launcher::kSkinWidth);
    EXPECT_EQ(place.bottom - place.top, launcher::kSkinHeight);
    // The skin's frame and the page, each in its place.
    const auto shown = test::GrabWhen(place, [](const test::ScreenPixels& shot) {
        // One point on the skin's frame and one in the page, both counted from the window's
        // corner, hence the page box's offset. Waiting for both avoids a picture in which only one
        // of them is drawn.
        return shot.at(600, 5) == 0x3B2818u &&
               shot.at(launcher::kPageBox.x + 600, launcher::kPageBox.y + 300) == 0x606060u;
    });
    // Checked again because the wait also returns when time runs out; these lines then report the
    // colour really found.
    EXPECT_EQ(shown.at(600, 5), 0x3B2818u);
    EXPECT_EQ(shown.at(launcher::kPageBox.x + 600, launcher::kPageBox.y + 300), 0x606060u);
    std::cout << "screenshot: " << test::SaveBmp(shown, Name("main")).string() << "\n";
    // The error code keeps a failed removal from throwing after the checks are done.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

} // namespace
} // namespace kelra::winui
