#pragma once
// The browser's profile folder for one run. A temporary one is made in the temp folder and
// locked for the life of this process; folders whose lock nobody holds any more were left by
// a launcher that was killed or handed over to the updater, and are removed the next time a
// profile is made. The folder belongs to the user the browser runs as.

#include "BrowserUser.h"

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
    BrowserProfile(std::filesystem::path path, int lockFd, bool temporary, BrowserUser user);

    std::filesystem::path m_path;
    int m_lockFd = -1;
    bool m_temporary = false;
    BrowserUser m_user;
};

// Removes the temporary profile folders in tempFolder that no running launcher holds.
void RemoveStaleProfiles(const std::filesystem::path& tempFolder);

} // namespace kelra::browser
