#pragma once
// A temporary folder for one test. Removed at the end; listing() and snapshot() let a test
// check that nothing was left behind and that reading wrote nothing.

#include <filesystem>
#include <map>
#include <string>

namespace kelra::test {

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& rel) const { return m_path / rel; }

    // Writes a file (creating its folders) and returns its path.
    std::filesystem::path write(const std::string& rel, const std::string& content) const;
    std::string read(const std::string& rel) const;

    // Relative path -> content of every file below the folder (folders end in "/").
    std::map<std::string, std::string> snapshot() const;

private:
    std::filesystem::path m_path;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

} // namespace kelra::test
