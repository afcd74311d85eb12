// Profile folders on Windows: the mark of a folder in use is a lock file inside it, held open
// without sharing by the launcher that made it; the system closes it however the launcher
// ends, and a folder whose lock file can be opened (or has none) belongs to nobody.
#include "BrowserProfile.h"
#include "Handle_win32.h"

#include <kelra/common/Text.h>
#include <random>
#include <stdexcept>

namespace kelra::browser {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kLockFile = L"kelra2-profile.lock";

// Only a sharing violation counts as in use. A missing lock file gives a different error, so such
// a folder is treated as stale.
bool inUse(const fs::path& folder)
{
    win32::Handle lock(::CreateFileW((folder / kLockFile).c_str(), GENERIC_READ, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !lock && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// Share mode 0 makes another open of this file fail with the sharing violation inUse looks for,
// for as long as the handle stays open. The caller owns the handle.
HANDLE holdLock(const fs::path& folder)
{
    return ::CreateFileW((folder / kLockFile).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring randomSuffix()
{
    std::random_device source;
    // The process id goes into the upper 16 bits: id 0x1234 with a random 0x0000ABCD gives
    // 1234ABCD. Names can still collide, which makeTemporary handles by trying again.
    const unsigned value = source() ^ static_cast<unsigned>(::GetCurrentProcessId() << 16);
    wchar_t text[16];
    ::swprintf(text, 16, L"%08X", value);
    return text;
}

} // namespace

fs::path TemporaryProfileParent(const fs::path& runtimeFolder)
{
    return runtimeFolder;
}

void RemoveStaleProfiles(const fs::path& tempFolder)
{
    // A folder that cannot be listed ends the loop through ec, without an exception.
    std::error_code ec;
    const std::wstring prefix = fs::path(kTempProfilePrefix).wstring();
    for (fs::directory_iterator it(tempFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        std::error_code typeError;
        // is_directory follows links, so the separate is_symlink test is what keeps a link to a
        // folder out. inUse comes last, so only folders with the right name have their lock file
        // opened.
        if (folder.filename().wstring().rfind(prefix, 0) != 0 ||
            !it->is_directory(typeError) || it->is_symlink(typeError) || inUse(folder))
            continue;
        std::error_code removeError;
        fs::remove_all(folder, removeError);
    }
}

BrowserProfile::BrowserProfile(fs::path path, std::intptr_t lock, bool temporary,
                               BrowserUser user)
    : m_path(std::move(path)), m_lock(lock), m_temporary(temporary), m_user(std::move(user))
{}

std::unique_ptr<BrowserProfile> BrowserProfile::makeTemporary(const fs::path& tempFolder,
                                                              const BrowserUser& user)
{
    std::error_code ec;
    fs::create_directories(tempFolder, ec);
    RemoveStaleProfiles(tempFolder);
    // CreateDirectoryW fails when the name exists, so success means this call made the folder.
    // After 16 failures the last error is reported.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path folder =
            tempFolder / (fs::path(kTempProfilePrefix).wstring() + randomSuffix());
        if (!::CreateDirectoryW(folder.c_str(), nullptr))
            continue; // taken, or the parent is not writable (the last attempt says which)
        const HANDLE lock = holdLock(folder);
        if (lock == INVALID_HANDLE_VALUE) {
            // Read before remove_all, which may change the last error.
            const DWORD error = ::GetLastError();
            fs::remove_all(folder, ec);
            throw std::runtime_error("cannot lock the profile folder " + PathToUtf8(folder) + ": " +
                                     win32::ErrorText(error));
        }
        // The profile now owns the handle; its destructor closes it.
        return std::unique_ptr<BrowserProfile>(
            new BrowserProfile(folder, reinterpret_cast<std::intptr_t>(lock), true, user));
    }
    throw std::runtime_error("cannot create a profile folder in " + PathToUtf8(tempFolder) + ": " +
                             win32::ErrorText(::GetLastError()));
}

std::unique_ptr<BrowserProfile> BrowserProfile::useFolder(const fs::path& folder,
                                                          const BrowserUser& user)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    return std::unique_ptr<BrowserProfile>(new BrowserProfile(folder, -1, false, user));
}

BrowserProfile::~BrowserProfile()
{
    // The handle must be closed before remove_all: it was opened without delete sharing, so the
    // lock file could not be deleted while it is open. A chosen folder has -1 here and nothing to
    // close.
    if (m_lock != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_lock));
    if (m_temporary) {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
}

// Nothing changes owner, because on Windows the browser runs as this process does.
void BrowserProfile::handOver() const {}

} // namespace kelra::browser
