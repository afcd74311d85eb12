#pragma once
// Plain file access for the support modules, per operating system. Every operation opens and
// closes the file within the call (or the object's life); failures throw std::system_error
// carrying the system's error code.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kelra::detail {

// A file opened for reading only, shared: other programs may read, write (and on Windows
// delete) it meanwhile, so a file in use still reads.
class ReadOnlyFile
{
public:
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;

    // Size at the moment of the call (a hint only: the file may grow or shrink meanwhile).
    std::uint64_t size() const;
    // Up to `count` bytes; 0 at the end of the file.
    std::size_t read(void* buffer, std::size_t count);

private:
    std::filesystem::path m_path;
    std::intptr_t m_handle;
};

// Appends the bytes to the file, creating it when missing, as one write.
void appendToFile(const std::filesystem::path& path, std::string_view bytes);

} // namespace kelra::detail
