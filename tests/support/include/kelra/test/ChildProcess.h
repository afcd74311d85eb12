#pragma once
// A child process for tests (POSIX): started with posix_spawn, its standard output on a pipe,
// killed and reaped by the destructor if it still runs, so no test leaves a process behind.

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelra::test {

struct ProcessResult
{
    bool exited = false; // ended by itself (exitCode valid) rather than by a signal
    int exitCode = -1;
    int signal = 0;
    std::string output; // everything the child wrote to its standard output
};

class ChildProcess
{
public:
    // argv[0] is the program's path. env entries "NAME=value" replace or add variables; an
    // entry "NAME" alone removes the variable. With stderrFile the child's standard error goes
    // to that file (created or emptied). With inputPipe the child's standard input is a pipe
    // that stays open until closeInput() or the end of this object, so a child can be told to
    // finish by the end of its input. Throws std::runtime_error when it cannot start.
    explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {},
                          const std::string& stderrFile = {}, bool inputPipe = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // One line of output (without the line end); "" at the end of output or on timeout.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void kill(int signal);
    // Ends the child's standard input (with inputPipe).
    void closeInput();
    // Waits for the end (killing the child with SIGKILL after the timeout) and collects the
    // rest of its output.
    ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    bool fillBuffer(std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    std::string m_program;
    int m_out = -1;
    int m_in = -1;
    std::string m_buffer;
    bool m_reaped = false;
};

// Runs a program to its end.
ProcessResult RunProcess(std::vector<std::string> argv, std::vector<std::string> env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace kelra::test
