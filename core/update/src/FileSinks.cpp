/*
 * Writes downloaded bytes to a staged file and moves it over its target once it is complete. The
 * StagedFile constructor decides whether bytes of an earlier run are kept; replayPresent then
 * sends those through the caller's sinks, and new bytes are appended after them. A note holding
 * the URL and a validator, written by recordValidator and read by ReadResumeNote, is what lets a
 * later run continue. The file is settled once, by commit, rollBack or keepForNextRun, and the
 * destructor rolls back one left unsettled. DiskReserveSink stands in front of another sink and
 * stops the stream before the free space falls below a reserve.
 */
#include "kelra/core/update/FileSinks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kelra::update {

namespace {

constexpr std::size_t kWriteBuffer = 256 * 1024;
// A note is two short lines; anything longer is not one of ours.
constexpr std::size_t kMaxNoteBytes = 8 * 1024;
constexpr std::size_t kMaxValidatorBytes = 1024;

// Sent back as an If-Range value: one line of visible ASCII, nothing a header could be split at.
bool sendable(std::string_view validator)
{
    // An empty validator is refused too, so recordValidator called with one only drops the old
    // note.
    return !validator.empty() && validator.size() <= kMaxValidatorBytes &&
           std::all_of(validator.begin(), validator.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7e; });
}

void removeQuietly(const std::filesystem::path& path)
{
    // The error is dropped: this runs during clean-up, also from a destructor, where a failed
    // removal must not throw.
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int fallback)
{
    // Read before the message is built, which could change errno. Callers zero errno before the
    // operation, so an older error is not reported; the fallback serves when the stream failed
    // without setting it.
    const int code = errno ? errno : fallback;
    throw std::system_error(code, std::generic_category(),
                            std::string(what) + ": " + path.string());
}

} // namespace

FileWriterSink::FileWriterSink(const std::filesystem::path& path, Open open)
    : m_path(path), m_buffer(new char[kWriteBuffer])
{
    // Set before open, since a library may ignore a buffer given to an open file. The stream does
    // not own this memory, so m_buffer must outlive its use.
    m_out.rdbuf()->pubsetbuf(m_buffer.get(), kWriteBuffer);
    errno = 0;
    m_out.open(path, std::ios::binary | (open == Open::Append ? std::ios::app : std::ios::trunc));
    if (!m_out)
        fail(path, "cannot create", EACCES);
}

FileWriterSink::~FileWriterSink()
{
    if (m_out.is_open()) {
        // An error is lost here. A caller that must know whether the last buffered bytes were
        // written calls close() first.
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
    // Counts bytes the stream has accepted; some may still be in the buffer.
    m_written += static_cast<std::int64_t>(bytes.size());
}

void FileWriterSink::close()
{
    errno = 0;
    // The last buffered bytes may meet their first error here, for instance on a full disk. The
    // file is closed even then, and only afterwards is the failure thrown. A second call throws,
    // because closing a stream that is not open sets failbit.
    m_out.flush();
    const bool flushed = static_cast<bool>(m_out);
    m_out.close();
    if (!flushed || m_out.fail())
        fail(m_path, "cannot write", EIO);
}

// Earlier bytes are kept only with a note path, a validator and a staged file that is not empty.
// With all three, 5000 staged bytes give m_present 5000 and an appending writer; without the
// validator the same 5000 bytes are truncated.
StagedFile::StagedFile(std::filesystem::path staged, std::filesystem::path target,
                       std::filesystem::path note, std::string validator)
    : m_staged(std::move(staged)), m_target(std::move(target)), m_note(std::move(note)),
      m_validator(m_note.empty() ? std::string() : std::move(validator))
{
    if (!m_validator.empty()) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(m_staged, ec);
        if (!ec && size > 0) {
            m_present = static_cast<std::int64_t>(size);
            m_noted = true;
        } else {
            m_validator.clear();
        }
    }
    // Removed before the file is truncated, or a crash could leave the old note vouching for new
    // bytes. dropNote would do nothing here, as m_noted is not set.
    if (m_present == 0 && !m_note.empty())
        removeQuietly(m_note);
    m_writer = std::make_unique<FileWriterSink>(
        m_staged, m_present > 0 ? FileWriterSink::Open::Append : FileWriterSink::Open::Truncate);
}

StagedFile::~StagedFile()
{
    rollBack();
}

void StagedFile::write(std::span<const std::byte> bytes)
{
    // Replayed bytes are the file's own: already there.
    if (m_replaying)
        return;
    m_writer->write(bytes);
}

void StagedFile::close()
{
    m_writer->close();
}

void StagedFile::commit(Durability durability)
{
    // The writer's destructor swallows errors, so close() has to be called before commit for a
    // failed last write to be noticed.
    m_writer.reset();
    std::error_code ec;
    // The new file takes over the permissions of the one it replaces. A missing target, or a
    // failure to set them, does not stop the commit.
    const auto old = std::filesystem::status(m_target, ec);
    if (!ec && std::filesystem::is_regular_file(old))
        std::filesystem::permissions(m_staged, old.permissions(),
                                     std::filesystem::perm_options::replace, ec);
    // If this throws, m_settled is still false, so the destructor removes the staged file and its
    // note.
    ReplaceFile(m_staged, m_target, durability);
    m_settled = true;
    dropNote();
}

void StagedFile::rollBack()
{
    if (m_settled)
        return;
    m_settled = true;
    // Closed first: a file still open cannot be removed everywhere.
    m_writer.reset();
    removeQuietly(m_staged);
    dropNote();
}

void StagedFile::keepForNextRun()
{
    // Without a note the next run could not tell which file the bytes belong to, so they are
    // removed. After a commit the note is gone as well, and rollBack then returns at once.
    if (!m_noted)
        return rollBack();
    if (m_settled)
        return;
    m_settled = true;
    m_writer.reset();
}

// Sends the first m_present bytes through head, whose chain may end in this same object:
// m_replaying makes write() ignore them there, or they would be appended a second time. With 600
// KiB present, the reads are 256, 256 and 88 KiB.
void StagedFile::replayPresent(ByteSink& head)
{
    errno = 0;
    std::ifstream in(m_staged, std::ios::binary);
    if (!in)
        fail(m_staged, "cannot read", EIO);
    // Clears the flag also when a read or a sink throws; left set, it would make write() drop new
    // bytes silently.
    struct Replaying
    {
        bool& flag;
        ~Replaying() { flag = false; }
    } replaying{m_replaying};
    m_replaying = true;
    std::vector<char> buffer(kWriteBuffer);
    for (std::int64_t left = m_present; left > 0;) {
        const auto n = static_cast<std::streamsize>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
        errno = 0;
        in.read(buffer.data(), n);
        // A file that has become shorter than m_present ends in an error here.
        if (in.gcount() != n)
            fail(m_staged, "cannot read", EIO);
        head.write(std::as_bytes(std::span(buffer.data(), static_cast<std::size_t>(n))));
        left -= n;
    }
}

void StagedFile::restart()
{
    m_writer.reset();
    m_present = 0;
    m_validator.clear();
    // Dropped before the file is truncated and refilled, so the old validator is never paired with
    // new bytes. The caller's checks must start anew as well.
    dropNote();
    m_writer = std::make_unique<FileWriterSink>(m_staged, FileWriterSink::Open::Truncate);
}

void StagedFile::recordValidator(const std::string& url, const std::string& validator)
{
    if (m_note.empty())
        return;
    // The old note goes first: whichever way this ends early, no note for earlier bytes remains.
    dropNote();
    if (!sendable(validator))
        return;
    // Renamed into place whole: a note cut short by a crash is no note at all (and what it
    // leaves has a name the launcher already keeps for itself).
    auto fresh = m_note;
    fresh += ".kelrapart";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << url << '\n' << validator << '\n';
        // Closed before the test, because a write error may show only when the buffer is flushed.
        out.close();
        if (!out) {
            removeQuietly(fresh);
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(fresh, m_note, ec);
    if (ec) {
        removeQuietly(fresh);
        return;
    }
    // Set only after the rename, so keepForNextRun does not keep new bytes whose note never
    // reached its place.
    m_validator = validator;
    m_noted = true;
}

void StagedFile::dropNote()
{
    if (!m_note.empty() && m_noted)
        removeQuietly(m_note);
    m_noted = false;
}

std::string ReadResumeNote(const std::filesystem::path& note, const std::string& url)
{
    std::ifstream in(note, std::ios::binary);
    if (!in)
        return {};
    // One byte more than the limit is asked for, so 8193 bytes read means the note is too long.
    std::string text(kMaxNoteBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxNoteBytes)
        return {};
    const auto first = text.find('\n');
    if (first == std::string::npos || text.compare(0, first, url) != 0 || first != url.size())
        return {};
    const auto second = text.find('\n', first + 1);
    // The second newline must be the last byte, which refuses both a cut note and one with
    // something after it. For "u\nv\n" the newlines are at 1 and 3, and 3 + 1 equals the size 4.
    if (second == std::string::npos || second + 1 != text.size())
        return {};
    std::string validator = text.substr(first + 1, second - first - 1);
    return sendable(validator) ? validator : std::string();
}

DiskReserveSink::DiskReserveSink(ByteSink& next, std::filesystem::path folder, std::int64_t reserve)
    : m_next(next), m_folder(std::move(folder)), m_reserve(reserve)
{}

void DiskReserveSink::write(std::span<const std::byte> bytes)
{
    // Asked for once every few MiB: a chunk is small, and the question costs a system call.
    constexpr std::int64_t kAskEvery = std::int64_t{4} << 20;
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (size > m_allowed) {
        std::error_code ec;
        const auto space = std::filesystem::space(m_folder, ec);
        // A disk that cannot say how much it holds is left to fail its own writes.
        const std::int64_t available =
            ec || space.available > static_cast<std::uintmax_t>(INT64_MAX)
                ? INT64_MAX
                : static_cast<std::int64_t>(space.available);
        // m_allowed is what may pass before the disk is asked again. With 10 MiB free above the
        // reserve it becomes 4 MiB, and with 1 MiB above it, 1 MiB. One write must fit in it, so 4
        // MiB is the most a single call can carry.
        m_allowed = available > m_reserve ? std::min(available - m_reserve, kAskEvery) : 0;
        if (size > m_allowed) {
            m_exceeded = true;
            throw std::runtime_error("the disk would keep less than " + std::to_string(m_reserve) +
                                     " bytes free");
        }
    }
    m_allowed -= size;
    m_next.write(bytes);
}

} // namespace kelra::update
