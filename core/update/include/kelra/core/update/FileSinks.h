#pragma once
// Where downloads go: a file writer, the stages the bytes pass on their way to it (a CRC-32
// taken of them), and the staged file that becomes the target only when the whole body is
// known good.

#include "kelra/common/AtomicFile.h"
#include "kelra/common/Crc32.h"
#include "kelra/core/HttpClient.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelra::update {

// Writes the bytes to a file, created or truncated when the writer is made (or, to continue
// it, written after what it holds). Every failed write throws std::system_error, which aborts
// the transfer it serves.
class FileWriterSink : public ByteSink
{
public:
    enum class Open { Truncate, Append };
    // Throws std::system_error.
    explicit FileWriterSink(const std::filesystem::path& path, Open open = Open::Truncate);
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

// Free space a download leaves on the disk it is written to, whatever the server sends: a
// body with no end (or one far past anything the catalogue could mean) stops here instead of
// filling the disk that the player's system and the game need.
inline constexpr std::int64_t kDiskReserveBytes = std::int64_t{256} << 20;

// Passes the bytes on while the disk that holds `folder` keeps at least `reserve` bytes free
// after them; the first chunk that would leave less is not passed on and ends the transfer
// (its sink throws). The free space is asked for again after every few MiB, so several
// transfers to one disk all stop once together they reach the reserve.
class DiskReserveSink : public ByteSink
{
public:
    DiskReserveSink(ByteSink& next, std::filesystem::path folder,
                    std::int64_t reserve = kDiskReserveBytes);
    void write(std::span<const std::byte> bytes) override;
    // True once a chunk was refused.
    bool exceeded() const { return m_exceeded; }

private:
    ByteSink& m_next;
    std::filesystem::path m_folder;
    std::int64_t m_reserve;
    std::int64_t m_allowed = 0; // bytes that may pass before the space is asked for again
    bool m_exceeded = false;
};

// The stages a response flows through on its way to its last sink, one way, as a transfer's
// writers do: each stage looks at the bytes and hands them to the one after it, and a stage
// that throws ends the transfer. Stages are added from the last sink outwards, so the stage
// added last sees the bytes first: a check that must refuse bytes before anything else sees
// them is added last. Each stage's results stay readable through the reference add() returns.
class SinkChain
{
public:
    explicit SinkChain(ByteSink& last) : m_head(&last) {}
    SinkChain(const SinkChain&) = delete;
    SinkChain& operator=(const SinkChain&) = delete;

    // Stage(ByteSink& next, args...) in front of the chain.
    template <class Stage, class... Args> Stage& add(Args&&... args)
    {
        auto stage = std::make_unique<Stage>(*m_head, std::forward<Args>(args)...);
        Stage& added = *stage;
        m_stages.push_back(std::move(stage));
        m_head = &added;
        return added;
    }
    // Where the response's bytes go in.
    ByteSink& head() { return *m_head; }

private:
    ByteSink* m_head;
    std::vector<std::unique_ptr<ByteSink>> m_stages;
};

// The file a download's bytes go to until they are known good: created (or emptied) beside
// its target under its own name, made the target by commit(), and removed by rollBack() or
// when dropped without a commit, so a failed or cut-off download never leaves its bytes
// where the installation would take them.
//
// A staged file may carry a resume note beside it: the URL its bytes came from and the
// validator of the server's file they are part of. A run that ends before the bytes are
// complete may then leave both (keepForNextRun), and the next run continues the file
// instead of fetching it from the start. The note goes with the file: on commit, on roll back,
// and when the file starts over.
class StagedFile : public ByteSink
{
public:
    // Creates `staged`; throws std::system_error when it cannot. With a validator, the bytes
    // `staged` already holds stay (present()) and writes go after them; without one, it is
    // emptied and any note at `note` removed. An empty `note` never keeps anything.
    StagedFile(std::filesystem::path staged, std::filesystem::path target,
               std::filesystem::path note = {}, std::string validator = {});
    ~StagedFile() override;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void write(std::span<const std::byte> bytes) override;
    // Flushes and closes the bytes; throws std::system_error when the last ones cannot be
    // written. The file is then ready to be read (an archive is unpacked from it) or committed.
    void close();
    // Renames the closed file over the target, which it replaces with the target's permission
    // bits (an executable stays one). Throws std::system_error; the staged file is then still
    // there, for rollBack() or the destructor to remove.
    void commit(Durability durability);
    // Closes and removes the staged file (and its note) now; nothing once committed.
    void rollBack();
    // Closes the file and leaves it and its note for the next run to continue; without a
    // note nothing could continue it, and it is rolled back.
    void keepForNextRun();

    // The bytes an earlier run left, kept when the file was made; 0 once it starts over.
    std::int64_t present() const { return m_present; }
    // The validator those bytes were fetched under; "" when nothing was kept.
    const std::string& validator() const { return m_validator; }
    // Reads the bytes an earlier run left and hands them to `head`, a chain that ends in this
    // file, whose write() meanwhile takes them as already there. Throws std::system_error
    // when they cannot be read.
    void replayPresent(ByteSink& head);
    // Empties the file and drops its note: the download starts from its first byte.
    void restart();
    // Writes the note for the bytes about to arrive from `url` (rename of a complete new
    // note), or removes it when `validator` is empty. A note that cannot be written only
    // means a download that cannot be continued: errors are ignored.
    void recordValidator(const std::string& url, const std::string& validator);

    const std::filesystem::path& path() const { return m_staged; }
    const std::filesystem::path& target() const { return m_target; }

private:
    void dropNote();

    std::filesystem::path m_staged;
    std::filesystem::path m_target;
    std::filesystem::path m_note;
    std::string m_validator;
    std::int64_t m_present = 0;
    bool m_noted = false; // a note for these bytes is on the disk
    bool m_replaying = false;
    std::unique_ptr<FileWriterSink> m_writer;
    bool m_settled = false;
};

// The validator a resume note at `note` records for bytes fetched from `url`; "" when there is
// no note, it is for another URL, or its validator could not be sent back as a header value.
std::string ReadResumeNote(const std::filesystem::path& note, const std::string& url);

} // namespace kelra::update
