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
#include <utility>
#include <vector>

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
class StagedFile : public ByteSink
{
public:
    // Creates `staged`; throws std::system_error when it cannot.
    StagedFile(std::filesystem::path staged, std::filesystem::path target);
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
    // Closes and removes the staged file now; nothing once committed.
    void rollBack();

    const std::filesystem::path& path() const { return m_staged; }

private:
    std::filesystem::path m_staged;
    std::filesystem::path m_target;
    std::unique_ptr<FileWriterSink> m_writer;
    bool m_settled = false;
};

} // namespace kelra::update
