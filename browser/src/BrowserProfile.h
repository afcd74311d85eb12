#pragma once
// The browser's profile folder for one run. A temporary one is made in the folder
// TemporaryProfileParent names and locked for the life of this process; folders whose lock
// nobody holds any more were left by a launcher that was killed or handed over to the updater,
// and are removed the next time a profile is made. The folder belongs to the user the browser
// runs as.

#include "BrowserUser.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kelra::browser {

inline constexpr const char* kTempProfilePrefix = "kelra2-browser-";

class BrowserProfile
{
public:
    // A new temporary folder in tempFolder, after removing the stale ones there. Throws
    // std::runtime_error when it cannot be made.
    static std::unique_ptr<BrowserProfile> makeTemporary(const std::filesystem::path& tempFolder,
                                                         const BrowserUser& user);
    // A folder the caller chose: created when missing, kept at the end.
    static std::unique_ptr<BrowserProfile> useFolder(const std::filesystem::path& folder,
                                                     const BrowserUser& user);
    ~BrowserProfile(); // removes a temporary folder
    BrowserProfile(const BrowserProfile&) = delete;
    BrowserProfile& operator=(const BrowserProfile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Gives everything in the folder to the browser's user (after files were copied in).
    void handOver() const;

private:
    BrowserProfile(std::filesystem::path path, std::intptr_t lock, bool temporary,
                   BrowserUser user);

    std::filesystem::path m_path;
    // What marks the folder in use while we live: a locked descriptor (POSIX) or an open
    // lock file's handle (Windows); -1 when there is none.
    std::intptr_t m_lock = -1;
    bool m_temporary = false;
    BrowserUser m_user;
};

// Removes the temporary profile folders in tempFolder that no running launcher holds.
void RemoveStaleProfiles(const std::filesystem::path& tempFolder);

// Where temporary profiles are made: the temp folder on POSIX (the runtime folder may belong
// to another user than the browser's), the runtime folder on Windows.
std::filesystem::path TemporaryProfileParent(const std::filesystem::path& runtimeFolder);

} // namespace kelra::browser
