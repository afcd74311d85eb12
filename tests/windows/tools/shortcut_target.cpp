// Reads a shell shortcut (.lnk) the way Explorer does and prints, in UTF-8, one per line: the
// program it starts, its arguments and its working folder. Exit code 1 when the shortcut
// cannot be read.
#include "kelra/common/Win32_win32.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

template <typename T>
struct Released
{
    T* p = nullptr;
    ~Released()
    {
        if (p)
            p->Release();
    }
};

struct Com
{
    HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~Com()
    {
        if (SUCCEEDED(result))
            CoUninitialize();
    }
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fputs("usage: kelra_shortcut_target <file.lnk>\n", stderr);
        return 2;
    }
    Com com;
    if (FAILED(com.result))
        return 1;
    Released<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link.p))))
        return 1;
    Released<IPersistFile> file;
    if (FAILED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) ||
        FAILED(file.p->Load(argv[1], STGM_READ)))
        return 1;
    wchar_t target[MAX_PATH * 4] = {};
    wchar_t arguments[MAX_PATH * 4] = {};
    wchar_t folder[MAX_PATH * 4] = {};
    if (FAILED(link.p->GetPath(target, MAX_PATH * 4, nullptr, SLGP_RAWPATH)) ||
        FAILED(link.p->GetArguments(arguments, MAX_PATH * 4)) ||
        FAILED(link.p->GetWorkingDirectory(folder, MAX_PATH * 4)))
        return 1;
    // Lines end in LF alone, as the Linux side reads them.
    _setmode(_fileno(stdout), _O_BINARY);
    std::printf("%s\n%s\n%s\n", kelra::win32::toUtf8(target).c_str(),
                kelra::win32::toUtf8(arguments).c_str(), kelra::win32::toUtf8(folder).c_str());
    return 0;
}
