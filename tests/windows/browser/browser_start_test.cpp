// How the adapter starts a browser on Windows, checked without one: the descriptor block the
// child's C runtime reads, the command line it parses, where the browser is found, and the
// failures of a start.
#include "BrowserHarness.h"
#include "BrowserProcess.h"
#include "BrowserStart_win32.h"

#include <fstream>
#include <gmock/gmock.h>
#include <windows.h>
// After <windows.h>.
#include <shellapi.h>

namespace kelra::browser::test {
namespace {

using ::testing::HasSubstr;

// The block is a 4-byte count, one flag byte per descriptor, then one handle per descriptor in the
// child's pointer size. Five descriptors therefore take 4 + 5 + 5 * 4 = 29 bytes for a 32-bit
// child and 4 + 5 + 5 * 8 = 49 for a 64-bit one.
TEST(BrowserStart, DescriptorBlockHasTheCRuntimeLayoutForTheChildsPointerSize)
{
    // The position in the list is the descriptor number: 0 to 2 are closed and 3 and 4 carry
    // handles. A closed one still takes its slot, filled with 0xFF, or the later handles would
    // shift. Handles are little-endian, so 0x1234 becomes 34 12 followed by zeros.
    const std::vector<InheritedFd> fds = {{}, {}, {}, {0x1234, true}, {0xABCD, true}};
    struct Case
    {
        unsigned handleSize;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {4, {5, 0, 0, 0,                               // count
             0, 0, 0, 9, 9,                            // flags: closed x3, open pipe x2
             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
             0x34, 0x12, 0, 0, 0xCD, 0xAB, 0, 0}},
        {8, {5, 0, 0, 0, 0, 0, 0, 9, 9,
             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
             0x34, 0x12, 0, 0, 0, 0, 0, 0, 0xCD, 0xAB, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handleSize);
        EXPECT_EQ(CrtDescriptorBlock(fds, c.handleSize), c.expected);
    }
}

TEST(BrowserStart, CommandLineParsesBackIntoTheSameArguments)
{
    // The arguments cover what quoting can get wrong: spaces, a tab, an empty argument, quotes,
    // and backslashes before a quote. In the next to last, two backslashes precede a quote, so the
    // line needs five there: each doubled, plus one to escape the quote. A final backslash inside
    // quotes is doubled too, or it would escape the closing quote.
    const std::vector<std::wstring> args = {
        L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
        L"--headless=new",
        L"--user-data-dir=C:\\Games\\Jogo Ünicode\\launcher\\kelra2-browser-1",
        L"",
        L"say \"hi\"",
        L"C:\\ends in backslash\\",
        L"a\\\\\"b",
        L"tab\there",
    };
    int count = 0;
    const std::wstring line = CommandLine(args);
    wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    // The strings are copied out first, because the array and its texts are one allocation that
    // LocalFree releases.
    std::vector<std::wstring> back(parsed, parsed + count);
    ::LocalFree(parsed);
    EXPECT_EQ(back, args) << std::string(line.begin(), line.end());
}

// The registry keys of the current user stand in for the installers' (the machine's keys are
// empty in a fresh wine prefix).
class AppPathKey
{
public:
    AppPathKey(const wchar_t* program, const fs::path& target)
        : m_key(std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + program)
    {
        // The path is registered in quotes, so the search has to strip them before it can use the
        // value as a file name.
        const std::wstring value = L"\"" + target.wstring() + L"\"";
        HKEY key = nullptr;
        EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // A null name sets the key's default value. The size is in bytes and includes the
        // terminator: 30 characters make (30 + 1) * 2 = 62.
        EXPECT_EQ(::RegSetValueExW(key, nullptr, 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
    // The key lasts only as long as the object, so each block in the test below has its own
    // registration and leaves none to the next search.
    ~AppPathKey() { ::RegDeleteKeyW(HKEY_CURRENT_USER, m_key.c_str()); }

private:
    std::wstring m_key;
};

TEST(BrowserStart, FindsEdgeOrChromeByRegistryThenByInstallFolder)
{
    TempFolder dir;
    const fs::path chromeApp = dir / L"Google" / L"Chrome" / L"Application";
    const fs::path edgeApp = dir / L"Edge Ünicode";
    fs::create_directories(chromeApp);
    fs::create_directories(edgeApp);
    // Copies of a real executable are needed, since a file that is not a program is passed over.
    fs::copy_file(StandinBrowser(), chromeApp / L"chrome.exe");
    fs::copy_file(StandinBrowser(), edgeApp / L"msedge.exe");
    ASSERT_TRUE(IsRunnable(edgeApp / L"msedge.exe"));
    ASSERT_FALSE(IsRunnable(edgeApp / L"missing.exe"));
    ScopedEnv localAppData(L"LOCALAPPDATA", dir.path().wstring());
    EXPECT_EQ(FindBrowser(), chromeApp / L"chrome.exe") << "the user's own Chrome";
    {
        AppPathKey edge(L"msedge.exe", edgeApp / L"msedge.exe");
        // Chrome is still in its install folder at this point, so the result shows that the
        // registration takes precedence.
        EXPECT_EQ(FindBrowser(), edgeApp / L"msedge.exe") << "registered Edge first";
    }
    {
        // A key naming a file that is not a program is passed over.
        std::ofstream(dir / L"notes.txt") << "text";
        AppPathKey edge(L"msedge.exe", dir / L"notes.txt");
        EXPECT_EQ(FindBrowser(), chromeApp / L"chrome.exe");
    }
    fs::remove(chromeApp / L"chrome.exe");
    // Edge's file still exists, but its key is gone and its folder is not a usual install place,
    // so nothing leads to it and the result is an empty path.
    EXPECT_EQ(FindBrowser(), fs::path());
}

TEST(BrowserStart, FailuresNameTheirCause)
{
    TempFolder dir;
    struct Case
    {
        const char* name;
        fs::path browser;     // empty: none set, none found
        const wchar_t* mode;  // KELRA_STANDIN_MODE
        const char* expected;
    };
    // It begins with the two letters of a Windows executable, so looking at those alone would not
    // be enough to refuse it.
    std::ofstream(dir / L"not-a-program.exe") << "MZ but not really";
    const Case cases[] = {
        {"nothing found", {}, L"", "no Chromium-family browser found"},
        {"missing program", dir / L"missing.exe", L"", "does not exist or cannot be run"},
        {"not a program", dir / L"not-a-program.exe", L"", "does not exist or cannot be run"},
        {"exits at once", StandinBrowser(), L"exit", "ended unexpectedly"},
    };
    // This folder is never created, which keeps a Chrome installed for the current user out of the
    // "nothing found" case.
    ScopedEnv noLocal(L"LOCALAPPDATA", (dir / L"empty").wstring());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv mode(L"KELRA_STANDIN_MODE", c.mode);
        ThreadUiQueue ui;
        Recorder rec(ui);
        auto browser = std::make_unique<OffscreenBrowser>(ui, rec.handlers());
        BrowserSettings settings;
        settings.browserPath = c.browser;
        settings.runtimeFolder = dir / L"launcher";
        settings.startTimeoutMs = 20000;
        browser->start(settings);
        EXPECT_TRUE(rec.waitFor([&] { return !rec.failures.empty(); }));
        // The browser is destroyed before the failures are counted, so a second report made during
        // its shutdown would break the count of one.
        ui.runAndWait([&] { browser.reset(); });
        ASSERT_EQ(rec.failures.size(), 1u);
        EXPECT_THAT(rec.failures.front(), HasSubstr(c.expected));
    }
}

} // namespace
} // namespace kelra::browser::test
