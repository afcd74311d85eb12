#pragma once
// Where downloads go: a file writer, and a CRC-32 taken of the bytes on their way to it.

#include "kelra/common/Crc32.h"
#include "kelra/core/HttpClient.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

namespace kelra::update {

// Writes the bytes to a file, created or truncated when the writer is made. Every failed
// write throws std::system_error, which aborts the transfer it serves.
class FileWriterSink : public ByteSink
{
public:
    explicit FileWriterSink(const std::filesystem::path& path); // throws std::system_error
    ~FileWriterSink() override;
    FileWriterSink(const FileWriterSink&) = delete;
    FileWriterSink& operator=(const FileWriterSink&) = delete;

    void write(std::span<const std::byte> bytes) override;
    // Flushes and closes; throws std::system_error when the last bytes cannot be written.
    void close();
    std::int64_t written() const { return m_written; }

private:
    std::filesystem::path m_path;
    std::ofstream m_out;
    std::unique_ptr<char[]> m_buffer;
    std::int64_t m_written = 0;
};

// Takes the CRC of the bytes, then passes them on.
class CrcSink : public ByteSink
{
public:
    explicit CrcSink(ByteSink& next) : m_next(next) {}
    void write(std::span<const std::byte> bytes) override
    {
        m_crc.update(bytes);
        m_next.write(bytes);
    }
    std::uint32_t value() const { return m_crc.value(); }

private:
    ByteSink& m_next;
    Crc32Accumulator m_crc;
};

} // namespace kelra::update
