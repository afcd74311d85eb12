#pragma once
// Second processes for the Windows platform tests: started with CreateProcessW, their standard
// output read through a pipe, killed with TerminateProcess.

#include <filesystem>
#include <string>
#include <windows.h>

namespace kelra::test {

// The helper program built beside the test program.
std::filesystem::path HelperPath();

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

class Child
{
public:
    // Starts `program` with the command-line text `arguments` after its quoted name.
    Child(const std::filesystem::path& program, const std::wstring& arguments);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of standard output without its end; empty once the output has closed.
    std::string readLine();
    // Everything the child writes until it closes its output.
    std::string readAll();
    // Waits for the end (a minute at most, then kills it) and returns the exit code.
    DWORD wait();
    // Ends the child from outside and waits until it is gone.
    void kill();

private:
    HANDLE m_process = nullptr;
    HANDLE m_output = nullptr;
    std::string m_pending;
};

// Starts, collects the output, waits: the exit code, the output in `output` when given.
DWORD RunToEnd(const std::filesystem::path& program, const std::wstring& arguments,
               std::string* output = nullptr);

} // namespace kelra::test
