/*
 * Replaces, moves and removes files through Win32 calls, so that a target name holds either its
 * old or its new content. WriteFileAtomically fills a temporary file beside the target and hands
 * it to ReplaceFile, which flushes it before renaming it over the target. Replacing and removing
 * go through EvenIfReadOnly, which lifts a read-only mark for the step. Failures travel in the
 * thread's last error until throwLastError turns them into exceptions.
 */
#include "kelra/common/AtomicFile.h"

#include "ReadOnly_win32.h"

#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <windows.h>

// <windows.h> names its own ReplaceFile with a macro; this file defines kelra::ReplaceFile.
#undef ReplaceFile

namespace kelra {

namespace {

[[noreturn]] void throwLastError(const std::string& what)
{
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// Sole owner of a handle. The empty state is INVALID_HANDLE_VALUE and not null, because that is
// what CreateFileW returns on failure.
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
    // The member is emptied before the call, so the destructor cannot close the same handle again,
    // even if this close fails.
    bool close() { return CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) != 0; }

private:
    void reset()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));
    }
    HANDLE m_handle;
};

// Deletes the named file on scope exit unless release() has emptied the path first.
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

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(L".");
}

void flushFile(const std::filesystem::path& file)
{
    // FlushFileBuffers needs a handle with write access; others may keep reading meanwhile.
    FileHandle handle(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle)
        throwLastError("cannot open " + file.string());
    if (!FlushFileBuffers(handle.get()))
        throwLastError("cannot flush " + file.string());
    // Closed by hand because the destructor would drop an error.
    if (!handle.close())
        throwLastError("cannot close " + file.string());
}

bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags)
{
    return detail::EvenIfReadOnly(
        to, [&] { return MoveFileExW(from.c_str(), to.c_str(), flags) != 0; });
}

// MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk: a folder needs no flush of
// its own here.
bool moveWriteThrough(const std::filesystem::path& from, const std::filesystem::path& to,
                      DWORD flags)
{
    return MoveFileExW(from.c_str(), to.c_str(), flags | MOVEFILE_WRITE_THROUGH) != 0;
}

} // namespace

namespace detail {

// The step must report failure by returning false with its reason in the last error. After a
// success the old attributes are not put back, as the file that bore them has been replaced or
// removed.
bool EvenIfReadOnly(const std::filesystem::path& target, const std::function<bool()>& step)
{
    const DWORD attributes = GetFileAttributesW(target.c_str());
    // A missing target returns INVALID_FILE_ATTRIBUTES, which has every bit set and would look
    // read-only without the first test.
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES &&
                          (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                          (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (readOnly) {
        const DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        // If read-only was the sole attribute, the mask leaves 0; FILE_ATTRIBUTE_NORMAL is the
        // value that says no attributes are set.
        if (!SetFileAttributesW(target.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL))
            return false;
    }
    if (step())
        return true;
    // Saved because restoring the attributes can overwrite the last error, which callers such as
    // RemoveFileDurably examine.
    const DWORD error = GetLastError();
    if (readOnly)
        SetFileAttributesW(target.c_str(), attributes);
    SetLastError(error);
    return false;
}

} // namespace detail

void ReplaceFile(const std::filesystem::path& staged, const std::filesystem::path& target,
                 Durability durability)
{
    if (durability == Durability::Flushed) {
        // The flush has to come before the rename; otherwise a power failure could leave the
        // target's name on content that never reached the disk.
        flushFile(staged);
        if (!moveOver(staged, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throwLastError("cannot replace " + target.string());
    } else {
        MoveFileOver(staged, target);
    }
}

void MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (!moveOver(from, to, MOVEFILE_REPLACE_EXISTING))
        throwLastError("cannot replace " + to.string());
}

void MoveFileDurably(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // With no flags passed, an existing destination makes the move fail instead of being
    // overwritten, so there is no read-only target to deal with.
    if (!moveWriteThrough(from, to, 0))
        throwLastError("cannot move " + from.string());
}

// Returns false if the file or its folder is already gone, and throws on other failures.
bool RemoveFileDurably(const std::filesystem::path& path)
{
    if (detail::EvenIfReadOnly(path, [&] { return DeleteFileW(path.c_str()) != 0; }))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return false;
    throwLastError("cannot remove " + path.string());
}

// The temporary file is in the target's own folder, so the final rename stays on one volume.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view content)
{
    const std::filesystem::path folder = folderOf(target);
    std::random_device random;
    FileHandle file;
    std::wstring tempName;
    for (int attempt = 0; !file; ++attempt) {
        tempName = (folder / (L"." + target.filename().wstring() + L".tmp" +
                              std::to_wstring(random() & 0xFFFFFFu)))
                       .wstring();
        // CREATE_NEW refuses an existing name, so a clash never overwrites another file. The loop
        // then draws a new suffix, giving up after 102 tries; other errors throw at once.
        file = FileHandle(CreateFileW(tempName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && (GetLastError() != ERROR_FILE_EXISTS || attempt > 100))
            throwLastError("cannot create a file beside " + target.string());
    }
    // Set up only after the file was created here, so it cannot name someone else's file.
    TempFileGuard guard(tempName);

    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // WriteFile takes a 32-bit count, so large content goes in pieces of at most 256 MiB: 600
        // MiB is written as 256, 256 and 88.
        const DWORD chunk = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.get(), data, chunk, &written, nullptr))
            throwLastError("cannot write beside " + target.string());
        data += written;
        left -= written;
    }
    // The file was opened without sharing, so flushFile could not open it by name while this
    // handle is still open.
    if (!file.close())
        throwLastError("cannot close beside " + target.string());
    ReplaceFile(tempName, target, Durability::Flushed);
    // Comes last, so the guard still covers the temporary file if ReplaceFile throws.
    guard.release();
}

} // namespace kelra
