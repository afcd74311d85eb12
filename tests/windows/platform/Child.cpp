/*
 * Runs a second program with its standard output redirected into a pipe, and hands that output
 * back line by line or as one text. The constructor leaves two handles open, the process and the
 * pipe's read end, and the destructor kills what still runs before closing them. Both readers
 * share a buffer of bytes received but not yet handed out, so a line read can be followed by a
 * read of the rest.
 */
#include "Child.h"

#include "kelra/common/ExePath.h"

#include <stdexcept>
#include <utility>

namespace kelra::test {

std::filesystem::path HelperPath()
{
    return ExecutableFolder() / "platform_helper.exe";
}

std::wstring Wide(const std::string& utf8)
{
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    // The first call only measures. With an explicit length no terminator is counted, so the
    // string gets its exact size.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

std::string Utf8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

Child::Child(const std::filesystem::path& program, const std::wstring& arguments)
{
    // Makes both pipe ends inheritable; the read end loses that again below, so the child receives
    // only the write end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    // CreateProcessW may modify the command line, so it needs a writable buffer. The quotes keep a
    // path with spaces as one argument.
    std::wstring commandLine = L"\"" + program.wstring() + L"\" " + arguments;
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                                          TRUE, 0, nullptr, nullptr, &startup, &info);
    ::CloseHandle(writeEnd);
    // The parent's write end is closed by now in either case; left open, it would keep ReadFile
    // from ever reporting the end of the output.
    if (!started) {
        ::CloseHandle(readEnd);
        throw std::runtime_error("CreateProcessW failed for " + Utf8(program.wstring()));
    }
    ::CloseHandle(info.hThread);
    m_process = info.hProcess;
    m_output = readEnd;
}

Child::~Child()
{
    kill();
    ::CloseHandle(m_output);
    ::CloseHandle(m_process);
}

std::string Child::readLine()
{
    for (;;) {
        const auto end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            // With "held\r\nnext" pending, "held" is returned and "next" stays for the following
            // call.
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        char buffer[256];
        DWORD got = 0;
        // At the end of the output an unfinished last line is returned once, and later calls give
        // an empty string.
        if (!::ReadFile(m_output, buffer, sizeof buffer, &got, nullptr) || got == 0)
            return std::exchange(m_pending, {});
        m_pending.append(buffer, got);
    }
}

std::string Child::readAll()
{
    std::string all = std::exchange(m_pending, {});
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(m_output, buffer, sizeof buffer, &got, nullptr) && got > 0)
        all.append(buffer, got);
    return all;
}

DWORD Child::wait()
{
    // After a timeout the exit code becomes 9, the one kill passes.
    if (::WaitForSingleObject(m_process, 60000) != WAIT_OBJECT_0)
        kill();
    DWORD code = 0;
    ::GetExitCodeProcess(m_process, &code);
    return code;
}

void Child::kill()
{
    DWORD code = 0;
    // A process that has already ended keeps its own exit code. TerminateProcess only starts the
    // ending, hence the wait.
    if (::GetExitCodeProcess(m_process, &code) && code == STILL_ACTIVE) {
        ::TerminateProcess(m_process, 9);
        ::WaitForSingleObject(m_process, INFINITE);
    }
}

DWORD RunToEnd(const std::filesystem::path& program, const std::wstring& arguments,
               std::string* output)
{
    Child child(program, arguments);
    // Read before waiting: a child blocked on a full pipe would not end.
    std::string all = child.readAll();
    if (output)
        *output = std::move(all);
    return child.wait();
}

} // namespace kelra::test
