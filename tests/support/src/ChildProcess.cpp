/*
 * Starts a child process with its standard output on a pipe, then collects that output and the
 * exit status. The constructor spawns the child and keeps the parent's pipe ends. fillBuffer does
 * the reading, into m_buffer, from which readLine takes single lines and wait takes whatever is
 * left. m_reaped records that wait has collected the exit status, after which the pid must not be
 * signalled or waited for again. The destructor stops a child that nobody waited for.
 */
#include "kelra/test/ChildProcess.h"

#include "kelra/test/SanitizerReports.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelra::test {

namespace {

// An override "NAME=value" replaces the inherited entry, and a bare "NAME" only removes it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    for (const auto& o : overrides) {
        const auto eq = o.find('=');
        const std::string name = o.substr(0, eq);
        // The "=" is part of the comparison so that a longer name with the same start survives:
        // overriding LANG compares five characters, "LANG=", and leaves LANGUAGE=... alone.
        std::erase_if(env, [&](const std::string& v) {
            return v.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (eq != std::string::npos)
            env.push_back(o);
    }
    return env;
}

// The result points into the given strings, so they must outlive it and stay unchanged until the
// spawn is done. The closing null pointer is how posix_spawn finds the end of argv and of the
// environment.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env,
                           const std::string& stderrFile, bool inputPipe)
{
    int fds[2];
    // Close-on-exec keeps the parent's ends out of the child. A child holding the write end of its
    // own input pipe would never see end of file there. The dup2 actions below make copies without
    // that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int input[2] = {-1, -1};
    if (inputPipe && ::pipe2(input, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (inputPipe)
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    if (!stderrFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto envTexts = mergedEnvironment(env);
    auto argvPtrs = pointers(argv);
    auto envPtrs = pointers(envTexts);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
    const int rc = ::posix_spawn(&m_pid, argv.at(0).c_str(), &actions, nullptr, argvPtrs.data(),
                                 envPtrs.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The child has its own copies by now. While the parent kept a write end of the output pipe
    // open, reading it would never reach end of file.
    if (inputPipe)
        ::close(input[0]);
    if (rc != 0) {
        ::close(fds[0]);
        if (inputPipe)
            ::close(input[1]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    m_out = fds[0];
    // Still -1 when no input pipe was asked for, which turns closeInput into a no-op.
    m_in = input[1];
    m_program = argv[0];
}

ChildProcess::~ChildProcess()
{
    // A child that reads its input until end of file can finish by itself from here.
    closeInput();
    if (!m_reaped && m_pid > 0) {
        // Politely first, so servers (Xvfb) remove their lock files; then for good.
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Stopped here, a child may still have written a report of an earlier fault.
        ExpectNoSanitizerReport(m_pid, m_program);
    }
    if (m_out >= 0)
        ::close(m_out);
}

// Waits for output and appends at most one chunk to m_buffer. False means timeout, end of file or
// an error; the last two also set m_out to -1, so later calls return at once.
bool ChildProcess::fillBuffer(std::chrono::milliseconds timeout)
{
    if (m_out < 0)
        return false;
    pollfd p{m_out, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready <= 0)
        return false;
    char chunk[4096];
    const ssize_t n = ::read(m_out, chunk, sizeof chunk);
    if (n <= 0) {
        ::close(m_out);
        m_out = -1;
        return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Returns the next line without its newline. An empty result stands for a blank line as well as
// for a timeout or the end of the output; an unfinished line then stays in m_buffer.
std::string ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        // Only the time left is passed on, so a child that trickles out bytes without a newline
        // cannot stretch the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fillBuffer(left))
            return {};
    }
}

void ChildProcess::closeInput()
{
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
}

void ChildProcess::kill(int signal)
{
    // Once reaped, the pid may belong to an unrelated process.
    if (!m_reaped && m_pid > 0)
        ::kill(m_pid, signal);
}

// Collects the exit status and the remaining output, killing the child if the timeout passes
// first. Lines already taken by readLine are not in the result.
ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout)
{
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (!m_reaped) {
        // Drain the pipe as we go, so a talkative child never blocks on a full pipe.
        fillBuffer(std::chrono::milliseconds(20));
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
        } else if (r < 0 && errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        } else if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_reaped = true;
        }
    }
    ExpectNoSanitizerReport(m_pid, m_program);
    // The child may have left data in the pipe when it ended. This stops at end of file, or after
    // two quiet seconds if another process still holds the write end.
    while (fillBuffer(std::chrono::milliseconds(2000))) {
    }
    result.exited = WIFEXITED(status);
    // A child killed at the deadline gives exited false, exitCode -1 and signal 9.
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.output = std::move(m_buffer);
    m_buffer.clear();
    return result;
}

ProcessResult RunProcess(std::vector<std::string> argv, std::vector<std::string> env,
                         std::chrono::milliseconds timeout)
{
    ChildProcess child(std::move(argv), std::move(env));
    return child.wait(timeout);
}

} // namespace kelra::test
