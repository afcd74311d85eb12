#pragma once
// Makes a file or a folder impossible to rename, replace or delete for the rest of a test:
// the immutable attribute (which binds root too) where the test may set it, else the write
// bits for a folder. Undone by the destructor, also when the test fails.

#include <filesystem>
#include <string>

namespace kelra::test {

class FolderLock
{
public:
    explicit FolderLock(std::filesystem::path path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False when neither way worked (then the test cannot show what it means to).
    bool locked() const { return m_how != How::None; }
    std::string how() const;

private:
    enum class How { None, Immutable, ReadOnly };
    std::filesystem::path m_path;
    How m_how = How::None;
};

} // namespace kelra::test
