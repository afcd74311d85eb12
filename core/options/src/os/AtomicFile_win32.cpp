/*
 * Replaces a file's whole content by writing the new bytes to a temporary file in the target's
 * folder and then renaming that file over the target. The target is not touched until the new
 * bytes are written, flushed and closed, so that order matters. FileHandle owns the open file and
 * TempFileGuard the temporary name. Failed system calls leave as std::system_error carrying the
 * Windows error code.
 */
#include "kelra/options/AtomicFile.h"

#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <windows.h>

namespace kelra::options {

namespace {

[[noreturn]] void throwLastError(const std::string& what)
{
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

class FileHandle
{
public:
    explicit FileHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_handle(h) {}
    ~FileHandle() { reset(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE))
    {}
    // Gives up the handle held so far before taking the other one; the source is left invalid, so
    // one handle is not closed twice.
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != INVALID_HANDLE_VALUE; }
    // Unlike the destructor this reports a failed CloseHandle. The member is invalidated first, so
    // the destructor does not close again even then.
    bool close() { return CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != 0; }

private:
    void reset()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));
    }
    HANDLE m_handle;
};

class TempFileGuard
{
public:
    explicit TempFileGuard(std::wstring path) : m_path(std::move(path)) {}
    ~TempFileGuard()
    {
        if (!m_path.empty())
            DeleteFileW(m_path.c_str());
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void release() { m_path.clear(); }

private:
    std::wstring m_path;
};

} // namespace

void WriteFileAtomically(const std::filesystem::path& target, std::string_view content)
{
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(L".");
    std::random_device random;
    FileHandle file;
    std::wstring tempName;
    // A name already taken brings another round with a new random number; other errors throw at
    // once. Attempts count from 0, so the 102nd collision in a row (attempt 101) gives up.
    for (int attempt = 0; !file; ++attempt) {
        tempName = (folder / (L"." + target.filename().wstring() + L".tmp" +
                              std::to_wstring(random() & 0xFFFFFFu)))
                       .wstring();
        file = FileHandle(CreateFileW(tempName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && (GetLastError() != ERROR_FILE_EXISTS || attempt > 100))
            throwLastError("cannot create a file beside " + target.string());
    }
    TempFileGuard guard(tempName);

    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // WriteFile takes a 32-bit length, so content goes in pieces of at most 256 MiB: 600 MiB
        // is offered as 256, 256 and 88.
        const DWORD chunk = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.get(), data, chunk, &written, nullptr))
            throwLastError("cannot write beside " + target.string());
        data += written;
        left -= written;
    }
    if (!FlushFileBuffers(file.get()))
        throwLastError("cannot flush beside " + target.string());
    // The file was opened without sharing, so the rename below would fail while this handle is
    // open.
    if (!file.close())
        throwLastError("cannot close beside " + target.string());
    // Fails on a read-only target, which is what an in-place write would do as well.
    if (!MoveFileExW(tempName.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throwLastError("cannot replace " + target.string());
    // The temporary name is gone after the rename; the guard must forget it, or its destructor
    // would try to delete it.
    guard.release();
}

} // namespace kelra::options
