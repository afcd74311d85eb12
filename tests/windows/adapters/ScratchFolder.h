#pragma once
// A folder of its own under the temp folder for one test, removed with everything in it at the
// end, read-only files too.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace kelra::test {

class ScratchFolder
{
public:
    // stem: the start of the folder's name (a name beyond ASCII tries the wide paths).
    explicit ScratchFolder(const std::filesystem::path& stem)
    {
        m_path = std::filesystem::temp_directory_path() /
                 (stem.wstring() + L" " + std::to_wstring(std::random_device()()));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // Drops the read-only attribute, which remove_all cannot get past.
            std::error_code ignored;
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::filesystem::path operator/(const std::filesystem::path& name) const
    {
        return m_path / name;
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace kelra::test
