/*
 * Reads disk files through an owned handle and appends bytes to files, turning failures into a
 * std::system_error with the Windows code and the path. The handle is kept as an integer, and
 * asHandle converts it back for the system calls. A moved-from ReadOnlyFile holds kNoHandle, so
 * its destructor closes nothing and the handle keeps one owner.
 */
#include "../FileIo.h"

#include <limits>
#include <system_error>
#include <utility>
#include <windows.h>

namespace kelra::detail {

namespace {

// The same value as INVALID_HANDLE_VALUE, so -1 and not zero marks an object without a file.
constexpr std::intptr_t kNoHandle = -1;

HANDLE asHandle(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

[[noreturn]] void fail(DWORD error, const char* what, const std::filesystem::path& path)
{
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            std::string(what) + path.string());
}

} // namespace

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path) : m_path(path), m_handle(kNoHandle)
{
    // Shared for reading, writing and deleting, so a file the game holds open still reads.
    HANDLE h = ::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail(::GetLastError(), "cannot open ", path);
    // Device names (CON, COM1, a pipe) open too; only files on a disk are read.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        // A fixed code, since GetFileType may succeed and leave no error of its own to report.
        fail(ERROR_INVALID_FUNCTION, "not a regular file: ", path);
    }
    m_handle = reinterpret_cast<std::intptr_t>(h);
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (m_handle != kNoHandle)
        ::CloseHandle(asHandle(m_handle));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_handle(std::exchange(other.m_handle, kNoHandle))
{}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept
{
    if (this != &other) {
        if (m_handle != kNoHandle)
            ::CloseHandle(asHandle(m_handle));
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, kNoHandle);
    }
    return *this;
}

std::uint64_t ReadOnlyFile::size() const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(asHandle(m_handle), &size))
        fail(::GetLastError(), "cannot read ", m_path);
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t ReadOnlyFile::read(void* buffer, std::size_t count)
{
    // ReadFile counts in 32 bits, so a larger request is capped and comes back short; callers must
    // go by the returned count.
    const DWORD want = count > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                                 : static_cast<DWORD>(count);
    DWORD got = 0;
    if (!::ReadFile(asHandle(m_handle), buffer, want, &got, nullptr))
        fail(::GetLastError(), "cannot read ", m_path);
    return got;
}

void appendToFile(const std::filesystem::path& path, std::string_view bytes)
{
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes each write land at the current end of the
    // file, and OPEN_ALWAYS creates a missing one even when there are no bytes.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail(::GetLastError(), "cannot open ", path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        // At most 268435456 bytes go per call: 600000000 bytes are asked for as 268435456,
        // 268435456 and 63129088.
        const DWORD want = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (!::WriteFile(h, bytes.data() + done, want, &wrote, nullptr)) {
            // Read before CloseHandle, which may replace it.
            const DWORD error = ::GetLastError();
            ::CloseHandle(h);
            fail(error, "cannot write ", path);
        }
        done += wrote;
    }
    if (!::CloseHandle(h))
        fail(::GetLastError(), "cannot write ", path);
}

} // namespace kelra::detail
