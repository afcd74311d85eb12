/*
 * Gives a test a folder of its own that goes away with the object, and reads and writes whole
 * files as unchanged bytes. Paths passed to write and read are relative to that folder. Setting
 * up, reading and opening files throw on failure, while the destructor ignores errors.
 */
#include "kelra/test/TempDir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kelra::test {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = fs::temp_directory_path() / ("kelra-test-" + std::to_string(rd()));
        // True only when this call made the folder; a name already in use gives false and the next
        // random number is tried.
        if (fs::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only files and folders; make everything writable first.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Has to come before the increment, which is what descends into this entry: a folder
        // lacking read or search rights could not be entered.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

fs::path TempDir::write(const std::string& rel, const std::string& content) const
{
    const auto p = m_path / rel;
    fs::create_directories(p.parent_path());
    WriteFile(p, content);
    return p;
}

std::string TempDir::read(const std::string& rel) const
{
    return ReadFile(m_path / rel);
}

std::map<std::string, std::string> TempDir::snapshot() const
{
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(m_path)) {
        const auto rel = fs::relative(entry.path(), m_path).generic_string();
        // The trailing slash keeps an empty folder "a/" distinct from an empty file "a".
        if (entry.is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = ReadFile(entry.path());
    }
    return out;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    // An empty file sets the fail bit on ss, which does no harm: str() still returns the empty
    // text.
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

} // namespace kelra::test
