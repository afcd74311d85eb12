/*
 * Spawns a program with a rebuilt environment and polls for its end, or polls a file until a line
 * has been written to it. Both waits look every 20 ms against a steady-clock deadline, so a change
 * of the system time does not stretch or cut them.
 */
#include "ChildProcess.h"

#include "kelra/test/TempDir.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace kelra::test {

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env,
                     std::chrono::seconds timeout)
{
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Without a '=' the whole entry counts as the name.
        const std::string name = entry.substr(0, entry.find('='));
        if (!env.count(name))
            envText.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (value)
            envText.push_back(name + "=" + *value);

    std::vector<std::string> argText = {program.string()};
    argText.insert(argText.end(), args.begin(), args.end());
    // The pointers lead into the strings, so argText must not grow from here on; the same holds
    // for envText below.
    std::vector<char*> argv;
    for (auto& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    ChildResult result;
    pid_t pid = -1;
    // A failed spawn returns the defaults: not exited, status -1, not timed out.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return result;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // Tested after waitpid, so a child that has already ended is not reported as timed out.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal skips this and keeps exited false and status -1.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    }
    return result;
}

bool WaitForLine(const std::filesystem::path& file, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (std::filesystem::exists(file, ec)) {
            const std::string text = ReadFile(file);
            // "B \n" passes, while a half-written "B" is read again on the next round.
            if (!text.empty() && text.back() == '\n')
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace kelra::test
