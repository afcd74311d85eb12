/*
 * Describes a disk file by its size, times, volume serial number and file index, read through one
 * handle so that all belong to the same file; directories, other devices and failed queries give
 * no identity.
 */
#include "kelra/common/FileIdentity.h"

#include <windows.h>

namespace kelra {

namespace {

// Closes the handle on each way out of the function; a copy would close it twice.
struct Handle
{
    HANDLE h;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};

std::int64_t hundredsToNs(LARGE_INTEGER t)
{
    return t.QuadPart * 100;
}

} // namespace

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& file)
{
    // Opened for its attributes only, shared every way: a file in use is looked at as well.
    Handle f{::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE || ::GetFileType(f.h) != FILE_TYPE_DISK)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    // Asked for separately because BY_HANDLE_FILE_INFORMATION has no change time.
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandle(f.h, &info) ||
        !::GetFileInformationByHandleEx(f.h, FileBasicInfo, &basic, sizeof basic) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    // Widened before the shift, as moving a 32-bit value by 32 is undefined; halves 1 and 5 join
    // to 4294967301.
    FileIdentity id{(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                    hundredsToNs(basic.LastWriteTime), hundredsToNs(basic.ChangeTime),
                    info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER nowTicks{};
    nowTicks.LowPart = now.dwLowDateTime;
    nowTicks.HighPart = static_cast<LONG>(now.dwHighDateTime);
    id.recent = hundredsToNs(nowTicks) - id.changedNs < kRecentChangeNs;
    return id;
}

} // namespace kelra
