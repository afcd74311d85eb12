// A stand-in for the launcher in an installation under test: appends its build letter and its
// arguments ("B \n" when started without any) to "started.txt" beside itself, then ends.
// Two builds (A and B) differ in that letter, so each has its own CRC.

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    std::wstring self(MAX_PATH * 4, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::filesystem::path record = std::filesystem::path(self).parent_path() / "started.txt";
    std::string line(1, KELRA_LAUNCHER_BUILD);
    line += ' ';
    for (int i = 1; i < argc; ++i)
        line += std::string(i > 1 ? " " : "") + argv[i];
    line += '\n';
    std::FILE* out = ::_wfopen(record.c_str(), L"ab");
    if (!out)
        return 1;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
    return 0;
}
