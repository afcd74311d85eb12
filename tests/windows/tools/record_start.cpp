// A stand-in for the updater program: writes the arguments it was started with, one per
// line in UTF-8, to "handed-over" in its own folder, so a test sees that and how it was
// started.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::wstring ownPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();
    return out;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring self = ownPath();
    if (self.empty())
        return 1;
    std::ofstream out(std::filesystem::path(self).parent_path() / L"handed-over", std::ios::binary);
    for (int i = 1; i < argc; ++i)
        out << utf8(argv[i]) << "\n";
    out.close();
    return out ? 0 : 1;
}
