#include "kelra/common/MachineFolder.h"

#include <string>
#include <windows.h>

namespace kelra {

std::optional<std::filesystem::path> MachineFolder()
{
    // The answer tells the size it needs when the buffer is too small (a per-user Windows
    // directory on a terminal server may be long).
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const UINT n = ::GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (n == 0)
            return std::nullopt;
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(n);
    }
    return std::nullopt;
}

} // namespace kelra
