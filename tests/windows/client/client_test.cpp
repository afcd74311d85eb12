// kelra2client.exe as the launcher starts it: the game's window opens only for the launch
// token (with the logging token, only with its switch); any other start is refused with a
// message box and exit code 2.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <kelra/common/Text.h>
#include <random>
#include <thread>
#include <windows.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The same two values go into the settings file and onto the command line, so the client has
// something to compare its argument with.
const std::string kToken = "Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4";
const std::string kTokenLog = "Zy9xWv8uTs7rQp6oNm5lKj4iHg3fEd2";

// Each test gets its own folder with a copy of the client and the files written beside it, so
// nothing is shared with an installed game or another test.
class ClientProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        m_dir = fs::temp_directory_path() / (L"kelra-client-" + std::to_wstring(random()));
        fs::create_directories(m_dir);
        fs::copy_file(kelra::PathFromUtf8(KELRA2CLIENT), m_dir / L"kelra2client.exe");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // any client starts.
        std::ofstream(m_dir / L"kelra2.settings")
            << "LaunchToken = " << kToken << "\nLaunchTokenLog = " << kTokenLog << "\n";
        // Binary mode keeps the line ends as written; text mode would turn each \r\n into \r\r\n.
        std::ofstream(m_dir / L"kelra2.cfg", std::ios::binary) << "WIDTH  1280\r\nHEIGHT 1024\r\n";
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code form does not throw, so a file still in use cannot make the cleanup fail
        // the test.
        fs::remove_all(m_dir, ec);
    }

    PROCESS_INFORMATION start(const std::wstring& args)
    {
        const fs::path exe = m_dir / L"kelra2client.exe";
        // Only the program path is quoted here; args is appended as it stands, so the caller does
        // any quoting it needs.
        std::wstring line = L"\"" + exe.wstring() + L"\" " + args;
        STARTUPINFOW info{};
        info.cb = sizeof info;
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   m_dir.c_str(), &info, &pi));
        CloseHandle(pi.hThread);
        // The process handle passes to the caller, who gives it to exitCode() to be closed.
        return pi;
    }

    static HWND waitForWindow(const wchar_t* title)
    {
        // 150 tries 200 ms apart give the window about 30 seconds to appear; after that the result
        // is null.
        for (int i = 0; i < 150; ++i) {
            if (HWND window = FindWindowW(nullptr, title))
                return window;
            std::this_thread::sleep_for(200ms);
        }
        return nullptr;
    }

    static DWORD exitCode(HANDLE process)
    {
        // If the wait runs out, the code read below is STILL_ACTIVE (259), so the caller's
        // comparison fails as well.
        EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code;
    }

    fs::path m_dir;
};

TEST_F(ClientProgram, OpensTheGameWindowForTheLauncher)
{
    const std::wstring logToken(kTokenLog.begin(), kTokenLog.end());
    for (const std::wstring& args :
         {std::wstring(kToken.begin(), kToken.end()), logToken + L" --enablelog"}) {
        PROCESS_INFORMATION client = start(args);
        HWND window = waitForWindow(L"Vardo2 - Quintor");
        ASSERT_NE(window, nullptr);
        // Closing the window lets the client end by itself with code 0. Waiting for that exit also
        // keeps the first run's window from being found by title in the second.
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(exitCode(client.hProcess), 0u);
    }
}

TEST_F(ClientProgram, RefusesAnyOtherStart)
{
    // The client inherits this variable. Nothing in the test itself dismisses the message box, yet
    // the exit code can only be read once the client has ended.
    SetEnvironmentVariableW(L"KELRA2CLIENT_CLOSE_AFTER_MS", L"3000");
    const std::wstring logToken(kTokenLog.begin(), kTokenLog.end());
    // The two halves of the logging start, each alone: the switch without a token, then the
    // logging token without its switch.
    for (const std::wstring& args : {std::wstring(L"--enablelog"), logToken}) {
        PROCESS_INFORMATION client = start(args);
        EXPECT_NE(waitForWindow(L"kelra2client"), nullptr);
        // Checked only after the message box is up, when the client has already made its decision.
        EXPECT_EQ(FindWindowW(nullptr, L"Vardo2 - Quintor"), nullptr);
        EXPECT_EQ(exitCode(client.hProcess), 2u);
    }
    // Removed again, since tests that run later in this process would pass it on to their clients.
    SetEnvironmentVariableW(L"KELRA2CLIENT_CLOSE_AFTER_MS", nullptr);
}

} // namespace
