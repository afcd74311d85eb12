// The second process of the Windows platform tests. The first argument picks what it does:
//   hold NAME     takes the lock NAME, prints "held" (or "refused", exit 3) and waits to be killed
//   try NAME      takes the lock NAME and ends: 0 taken, 3 refused
//   check         the launcher's single-instance check, then ends with 0
//   exit N        ends with N
//   terminate     ends through TerminateSelf
//   where         prints its own executable path (UTF-8)
//   args FILE ... writes every argument after FILE to FILE, one per line (UTF-8); the exit code
//                 is their number
//   window TITLE  ends with 1 when a top-level window has that title, else 0
// Without any argument it ends with 100.
#include "kelra/common/ExePath.h"
#include "kelra/platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <shellapi.h>

namespace {

std::string utf8(const wchar_t* wide)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

std::vector<std::wstring> wideArguments()
{
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> args(argv + 1, argv + count);
    ::LocalFree(argv);
    return args;
}

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int main()
{
    const auto args = wideArguments();
    if (args.empty())
        return 100;
    const std::string mode = utf8(args[0].c_str());
    const std::string operand = args.size() > 1 ? utf8(args[1].c_str()) : std::string();
    if (mode == "hold") {
        if (!kelra::AcquireSingleInstanceLock(operand)) {
            say("refused");
            return 3;
        }
        say("held");
        ::Sleep(INFINITE);
    }
    if (mode == "try")
        return kelra::AcquireSingleInstanceLock(operand) ? 0 : 3;
    if (mode == "check") {
        kelra::CheckSingleInstance();
        return 0;
    }
    if (mode == "exit")
        return std::atoi(operand.c_str());
    if (mode == "terminate")
        kelra::TerminateSelf();
    if (mode == "where") {
        const std::u8string path = kelra::ExecutablePath().u8string();
        say(std::string(path.begin(), path.end()));
        return 0;
    }
    if (mode == "args" && args.size() > 1) {
        std::ofstream out(std::filesystem::path(args[1]), std::ios::binary);
        for (std::size_t i = 2; i < args.size(); ++i)
            out << utf8(args[i].c_str()) << "\n";
        return static_cast<int>(args.size() - 2);
    }
    if (mode == "window")
        return kelra::TopLevelWindowExists(operand) ? 1 : 0;
    return 64;
}
