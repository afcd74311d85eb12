/*
 * Asks Windows for the running program's full path, and derives its folder by dropping the file
 * name.
 */
#include "kelra/common/ExePath.h"

#include <string>
#include <system_error>
#include <windows.h>

namespace kelra {

std::filesystem::path ExecutablePath()
{
    // The path may be longer than MAX_PATH; grow the buffer until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "cannot find the own executable");
        // A path cut short returns the buffer size itself, so only a smaller count is a whole
        // path: 259 of 260 is taken, 260 doubles the buffer to 520.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path ExecutableFolder()
{
    return ExecutablePath().parent_path();
}

} // namespace kelra
