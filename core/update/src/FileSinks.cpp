#include "kelra/core/update/FileSinks.h"

#include <cerrno>
#include <system_error>

namespace kelra::update {

namespace {

constexpr std::size_t kWriteBuffer = 256 * 1024;

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int fallback)
{
    const int code = errno ? errno : fallback;
    throw std::system_error(code, std::generic_category(),
                            std::string(what) + ": " + path.string());
}

} // namespace

FileWriterSink::FileWriterSink(const std::filesystem::path& path)
    : m_path(path), m_buffer(new char[kWriteBuffer])
{
    m_out.rdbuf()->pubsetbuf(m_buffer.get(), kWriteBuffer);
    errno = 0;
    m_out.open(path, std::ios::binary | std::ios::trunc);
    if (!m_out)
        fail(path, "cannot create", EACCES);
}

FileWriterSink::~FileWriterSink()
{
    if (m_out.is_open()) {
        try {
            m_out.close();
        } catch (...) {
        }
    }
}

void FileWriterSink::write(std::span<const std::byte> bytes)
{
    errno = 0;
    m_out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    if (!m_out)
        fail(m_path, "cannot write", EIO);
    m_written += static_cast<std::int64_t>(bytes.size());
}

void FileWriterSink::close()
{
    errno = 0;
    m_out.flush();
    const bool flushed = static_cast<bool>(m_out);
    m_out.close();
    if (!flushed || m_out.fail())
        fail(m_path, "cannot write", EIO);
}

} // namespace kelra::update
