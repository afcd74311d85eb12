// hold_file FILE [read]: opens FILE the way a program that has it in use does (no sharing at
// all; with "read", others may still read it), prints "holding" once it has it, and keeps it
// until its standard input ends or the process is ended. Exit status 1 when it cannot open it.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <type_traits>

namespace {

struct HandleCloser
{
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fputs("usage: hold_file FILE [read]\n", stderr);
        return 2;
    }
    const DWORD share = argc > 2 && std::wcscmp(argv[2], L"read") == 0 ? FILE_SHARE_READ : 0;
    const HANDLE raw = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_file: cannot open the file (error %lu)\n", GetLastError());
        return 1;
    }
    const Handle held(raw);
    std::puts("holding");
    std::fflush(stdout);
    char buffer[256];
    DWORD got = 0;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    return 0;
}
