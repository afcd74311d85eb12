// The adapter drives the stand-in browser over the pipe it hands over as descriptors 3 and 4:
// attach, frames, scripts and dialogs, shutdown, and a killed launcher.
#include "BrowserHarness.h"

#include <gmock/gmock.h>
#include <kelra/browser/BrowserRuntime.h>
#include <kelra/common/Text.h>
#include <windows.h>

namespace kelra::browser::test {
namespace {

using ::testing::HasSubstr;

constexpr std::uint32_t kMarker = 0xFFFF0080;  // B 0x80, G 0, R 0xFF, A 0xFF
constexpr std::uint32_t kInitial = 0xFF204060; // the stand-in's first colour: R 32, G 64, B 96

class BrowserSession : public ::testing::Test
{
protected:
    // The runtime is deployed into a new folder for each test, before start() can look for
    // anything there.
    void SetUp() override { kelra::DeployBrowserRuntime(dir.path()); }

    void start(int width = 96, int height = 64)
    {
        browser = std::make_unique<OffscreenBrowser>(ui, recorder.handlers());
        BrowserSettings settings;
        settings.browserPath = StandinBrowser();
        settings.url = "http://127.0.0.1:9/news/";
        settings.runtimeFolder = dir / L"launcher";
        settings.width = width;
        settings.height = height;
        browser->start(settings);
        ASSERT_TRUE(recorder.waitFor([&] { return recorder.mainLoadEnds > 0; }))
            << ReadText(log);
    }

    // Temporary profiles made below the runtime folder that are still there.
    std::vector<fs::path> profiles() const
    {
        // The launcher folder must exist, as directory_iterator throws otherwise, so this is
        // called after start(). Comparing rfind from position 0 with 0 accepts only names that
        // begin with the prefix.
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir / L"launcher"))
            if (entry.path().filename().wstring().rfind(L"kelra2-browser-", 0) == 0)
                found.push_back(entry.path());
        return found;
    }

    TempFolder dir;
    fs::path log = dir / L"standin.log";
    ScopedEnv logEnv{L"KELRA_STANDIN_LOG", log.wstring()};
    ThreadUiQueue ui;
    Recorder recorder{ui};
    // Declared last so that it is destroyed first, while the queue and the recorder its handlers
    // refer to still exist.
    std::unique_ptr<OffscreenBrowser> browser;
};

TEST_F(BrowserSession, HandsOverOnlyThePipeAndPaintsTheFirstFrameAtTheViewSize)
{
    // An inheritable handle of ours that the browser must not get: the write end of a pipe.
    // Once we close our copy, the read end breaks unless another process holds one.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The probe has to exist before start(), because handles are inherited at the moment a process
    // is created.
    HANDLE probeRead = nullptr, probeWrite = nullptr;
    ASSERT_TRUE(::CreatePipe(&probeRead, &probeWrite, &inherit, 0));
    start(96, 64);
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.paints.empty(); }));
    ::CloseHandle(probeWrite);
    DWORD waiting = 0;
    // Peeking returns at once even when the pipe is still open, so a leaked handle makes the test
    // fail; a blocking read would hang it instead.
    EXPECT_FALSE(::PeekNamedPipe(probeRead, nullptr, 0, nullptr, &waiting, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE))
        << "the browser inherited a handle it was not given";
    ::CloseHandle(probeRead);

    const std::string text = ReadText(log);
    EXPECT_THAT(text, HasSubstr("fd 3 pipe\nfd 4 pipe\n"));
    EXPECT_THAT(text, HasSubstr("--remote-debugging-pipe"));
    // Only the start of the path is compared, since the profile folder's own name below it is
    // chosen at run time.
    EXPECT_THAT(text, HasSubstr("--user-data-dir=" + PathToUtf8(dir / L"launcher")));
    EXPECT_THAT(text, HasSubstr("got Page.navigate {\"url\":\"http://127.0.0.1:9/news/\"}"));

    // The recorded paints are examined on the ui queue, not on the test thread, so no callback
    // running there can change them meanwhile.
    ui.runAndWait([&] {
        const Paint& paint = recorder.paints.front();
        ASSERT_EQ(paint.width, 96);
        ASSERT_EQ(paint.height, 64);
        EXPECT_EQ(paint.dirty, (std::vector<Rect>{{0, 0, 96, 64}}));
        // The corners fix the marker's edge: (7, 7) still belongs to it and (8, 0) is already page
        // colour. Counting from 0, (95, 63) is the last pixel of a 96 by 64 frame, so the whole
        // picture has been filled.
        EXPECT_EQ(paint.pixel(0, 0), kMarker);
        EXPECT_EQ(paint.pixel(7, 7), kMarker);
        EXPECT_EQ(paint.pixel(8, 0), kInitial);
        EXPECT_EQ(paint.pixel(95, 63), kInitial);
    });
    ASSERT_EQ(profiles().size(), 1u) << "the profile lives below the runtime folder";
    EXPECT_FALSE(recorder.wrongThread);
}

TEST_F(BrowserSession, ScriptsReachThePageInOrderAndItsAnswersComeBack)
{
    start();
    // The wait further down for a second paint counts on the page's first one having arrived
    // before the scripts are sent.
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.paints.empty(); }));
    browser->runScript("paint 0 128 255");
    browser->runScript("cursor pointer");
    browser->runScript("prompt Your name?");
    ASSERT_TRUE(recorder.waitFor([&] { return !recorder.dialogs.empty(); })) << ReadText(log);
    ui.runAndWait([&] {
        const auto& [dialog, answer] = recorder.dialogs.front();
        EXPECT_EQ(dialog.kind, JsDialogType::JSDIALOGTYPE_PROMPT);
        EXPECT_EQ(dialog.message, "Your name?");
        EXPECT_EQ(dialog.originUrl, "http://127.0.0.1:9/news/");
        EXPECT_TRUE(dialog.isMainFrame);
        // Accepting with a text that has a non-ASCII letter also checks that the answer keeps its
        // encoding on the way to the browser.
        answer.answer(true, "Zé Ninguém");
    });
    ASSERT_TRUE(recorder.waitFor([&] {
        return recorder.paints.size() >= 2 && !recorder.cursors.empty();
    }));
    ui.runAndWait([&] {
        const Paint& paint = recorder.paints.back();
        EXPECT_EQ(paint.pixel(0, 0), kMarker);
        // "paint 0 128 255" gives R 0x00, G 0x80 and B 0xFF, with full alpha in front: 0xFF0080FF.
        EXPECT_EQ(paint.pixel(50, 40), 0xFF0080FFu);
        EXPECT_EQ(recorder.cursors.front(), CursorType::CT_HAND);
    });
    // The page got the scripts in call order, and the prompt's answer as typed.
    ASSERT_TRUE(Eventually([&] {
        // Another process writes the log, and the answer may reach it after the callback has
        // returned, so the file is read repeatedly until the line appears.
        return ReadText(log).find("got Page.handleJavaScriptDialog") != std::string::npos;
    })) << ReadText(log);
    const std::string text = ReadText(log);
    const auto paint = text.find("\"expression\":\"paint 0 128 255\"");
    const auto cursor = text.find("\"expression\":\"cursor pointer\"");
    const auto prompt = text.find("\"expression\":\"prompt Your name?\"");
    // A text that is not found gives npos, the largest value. A missing paint stops the test here,
    // and a missing cursor fails the comparison with prompt below.
    ASSERT_NE(paint, std::string::npos);
    EXPECT_LT(paint, cursor);
    EXPECT_LT(cursor, prompt);
    EXPECT_THAT(text, HasSubstr("\"promptText\":\"Zé Ninguém\""));
}

TEST_F(BrowserSession, ShutdownEndsTheBrowserItsChildrenAndItsProfile)
{
    start();
    // Both process numbers are taken while the browser lives; after reset() there is no object
    // left to ask.
    const unsigned long pid = static_cast<unsigned long>(browser->browserProcessId());
    const unsigned long child = LoggedChild(log);
    ASSERT_GT(pid, 0u);
    ASSERT_GT(child, 0u);
    // Seeing both processes alive first gives the later check its meaning: they ended because of
    // the shutdown.
    EXPECT_TRUE(ProcessRunning(pid));
    EXPECT_TRUE(ProcessRunning(child));
    ui.runAndWait([&] { browser.reset(); });
    EXPECT_TRUE(AllGone({pid, child}, 1s)) << "gone when the object is";
    EXPECT_THAT(ReadText(log), HasSubstr("got Browser.close"));
    EXPECT_TRUE(profiles().empty());
    EXPECT_TRUE(recorder.failures.empty());
}

// The launcher killed outright: its job handle closes with it, and the system ends every
// process in the job.
TEST_F(BrowserSession, KilledLauncherLeavesNoBrowserProcess)
{
    // The host needs the write end as its output, so the pipe is created inheritable and the read
    // end is then taken out of inheritance.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // Each path is quoted because it may contain spaces. The line is a modifiable string, as
    // CreateProcessW may write into the buffer it is given.
    std::wstring line = L"\"" + BrowserHost().wstring() + L"\" \"" + dir.path().wstring() +
                        L"\" \"" + StandinBrowser().wstring() + L"\"";
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdOutput = writeEnd;
    info.hStdError = writeEnd;
    PROCESS_INFORMATION host{};
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &info, &host));
    ::CloseHandle(writeEnd);
    ::CloseHandle(host.hThread);
    std::string output;
    char buffer[256];
    DWORD n = 0;
    // A read may return part of a line, so the pieces are collected up to the newline. With our
    // write end closed, the read fails once no process holds another, which ends the loop if the
    // host dies early.
    while (output.find('\n') == std::string::npos &&
           ::ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
        output.append(buffer, n);
    ASSERT_EQ(output.substr(0, 5), "ready") << output;

    // In "ready 1234\n" the number starts at index 6, after five letters and a space; stoul stops
    // at the newline. A "failed" line has already been turned away above, with its cause shown.
    const unsigned long pid = std::stoul(output.substr(6));
    const unsigned long child = LoggedChild(log);
    ASSERT_GT(child, 0u);
    ASSERT_TRUE(ProcessRunning(pid));
    ::TerminateProcess(host.hProcess, 9);
    ::WaitForSingleObject(host.hProcess, INFINITE);
    ::CloseHandle(host.hProcess);
    ::CloseHandle(readEnd);
    // A terminated process runs no destructors, so nothing in the launcher's own shutdown code can
    // have ended these two.
    EXPECT_TRUE(AllGone({pid, child})) << "browser processes outlived the killed launcher";
}

} // namespace
} // namespace kelra::browser::test
