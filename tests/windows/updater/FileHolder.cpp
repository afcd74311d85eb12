// Holds a file open as a virus scanner does, sharing reading only: others may read and copy
// it, nobody may rename, replace or delete it. Prints "held" once the file is open and keeps
// it until it is killed.
//   kelra_test_file_holder <file>

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;
    HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    std::puts("held");
    std::fflush(stdout);
    ::Sleep(INFINITE);
    ::CloseHandle(file);
    return 0;
}
