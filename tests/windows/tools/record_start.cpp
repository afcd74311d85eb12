// A stand-in for the updater program (and for the http handler): writes the arguments it was
// started with, one per line in UTF-8, to "handed-over" in its own folder, and the file name
// of the program that started it to "started-by", so a test sees that, how and by whom it was
// started.
#include <windows.h>

#include <tlhelp32.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// The executable file name of the parent process; empty when it has gone or cannot be seen.
std::string parentName()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return {};
    std::vector<PROCESSENTRY32W> processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        processes.push_back(entry);
    CloseHandle(snapshot);
    const DWORD self = GetCurrentProcessId();
    for (const auto& process : processes) {
        if (process.th32ProcessID != self)
            continue;
        for (const auto& parent : processes)
            if (parent.th32ProcessID == process.th32ParentProcessID)
                return utf8(parent.szExeFile);
    }
    return {};
}

bool writeWhole(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::path part = file;
    part += L".part";
    {
        std::ofstream out(part, std::ios::binary);
        out << text;
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(part, file, ec);
    return !ec;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring self = ownPath();
    if (self.empty())
        return 1;
    // Each file appears whole (written aside, then renamed): a test that sees it reads it all.
    const std::filesystem::path folder = std::filesystem::path(self).parent_path();
    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += utf8(argv[i]) + "\n";
    const bool recorded = writeWhole(folder / L"handed-over", arguments);
    return writeWhole(folder / L"started-by", parentName() + "\n") && recorded ? 0 : 1;
}
