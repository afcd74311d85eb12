#pragma once
// Shared pieces of the updater suites: recording stand-ins at the core's interfaces and an
// installation folder with a launcher and a download in it.

#include "kelra/common/Crc32.h"
#include "kelra/core/System.h"
#include "kelra/core/Taskbar.h"
#include "kelra/test/TempDir.h"
#include "kelra/updater/ZulUpdater.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace kelra::test {

// Two builds of the launcher: small programs that differ by more than a byte, so each can
// tell which one ran. Each appends its build letter to "started.txt" in the folder it is in.
inline std::string LauncherBuild(char build)
{
    return std::string("#!/bin/sh\n# launcher build ") + build +
           "\necho \"" + build + " $*\" >> \"$(dirname \"$0\")/started.txt\"\n";
}

inline void WriteProgram(const std::filesystem::path& path, const std::string& content)
{
    WriteFile(path, content);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
}

inline std::string CrcOf(const std::string& bytes)
{
    return CrcText(~CRC32Update(0xFFFFFFFFu, bytes.data(), bytes.size()));
}

inline bool IsRunnable(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::is_regular_file(status) &&
           (status.permissions() & std::filesystem::perms::owner_exec) !=
               std::filesystem::perms::none;
}

// Polls until the file exists and ends with a full line; false after the timeout.
inline bool WaitForLine(const std::filesystem::path& file,
                        std::chrono::seconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) {
            const std::string text = ReadFile(file);
            if (!text.empty() && text.back() == '\n')
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// True once no process runs the given program file any more (Linux: /proc).
inline bool WaitUntilNotRunning(const std::filesystem::path& program,
                                std::chrono::seconds timeout = std::chrono::seconds(30))
{
    namespace fs = std::filesystem;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        bool running = false;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            std::error_code linkError;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
            if (!linkError && exe == program) {
                running = true;
                break;
            }
        }
        if (!running)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The environment of an updater run: the offscreen platform and no display to reach.
inline std::vector<std::string> OffscreenEnv()
{
    return {"QT_QPA_PLATFORM=offscreen", "DISPLAY", "WAYLAND_DISPLAY"};
}

class RecordingSystem : public System
{
public:
    struct Start
    {
        std::filesystem::path file;
        std::string parameters;
        unsigned options = 0;
    };

    std::filesystem::path executablePath() const override { return "/nonexistent/ZulLauncher"; }
    bool windowExists(const std::string&) const override { return false; }
    int shellRun(const std::filesystem::path& file, const std::string& parameters,
                 unsigned options) override
    {
        std::lock_guard lock(m_mutex);
        m_starts.push_back({file, parameters, options});
        return 0;
    }
    [[noreturn]] void terminateSelf() override { std::abort(); } // the updater never calls it

    std::vector<Start> starts() const
    {
        std::lock_guard lock(m_mutex);
        return m_starts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Start> m_starts;
};

class RecordingTaskbar : public Taskbar
{
public:
    bool reachable = true;
    bool acceptState = true;
    std::vector<std::string> calls; // "state 2", "progress 40/254"

    bool ready() const override { return reachable; }
    bool setState(int state) override
    {
        calls.push_back("state " + std::to_string(state));
        return reachable && acceptState;
    }
    bool setProgress(std::uint64_t completed, std::uint64_t total) override
    {
        calls.push_back("progress " + std::to_string(completed) + "/" + std::to_string(total));
        return reachable;
    }
};

} // namespace kelra::test
