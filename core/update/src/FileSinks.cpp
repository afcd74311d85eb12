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

StagedFile::StagedFile(std::filesystem::path staged, std::filesystem::path target)
    : m_staged(std::move(staged)), m_target(std::move(target)),
      m_writer(std::make_unique<FileWriterSink>(m_staged))
{}

StagedFile::~StagedFile()
{
    rollBack();
}

void StagedFile::write(std::span<const std::byte> bytes)
{
    m_writer->write(bytes);
}

void StagedFile::close()
{
    m_writer->close();
}

void StagedFile::commit(Durability durability)
{
    m_writer.reset();
    std::error_code ec;
    const auto old = std::filesystem::status(m_target, ec);
    if (!ec && std::filesystem::is_regular_file(old))
        std::filesystem::permissions(m_staged, old.permissions(),
                                     std::filesystem::perm_options::replace, ec);
    ReplaceFile(m_staged, m_target, durability);
    m_settled = true;
}

void StagedFile::rollBack()
{
    if (m_settled)
        return;
    m_settled = true;
    // Closed first: a file still open cannot be removed everywhere.
    m_writer.reset();
    std::error_code ec;
    std::filesystem::remove(m_staged, ec);
}

} // namespace kelra::update
