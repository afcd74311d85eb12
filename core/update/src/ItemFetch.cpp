#include "ChunkedFetch.h"
#include "kelra/core/update/ContentRange.h"
#include "kelra/core/update/DownloadChain.h"
#include "kelra/core/update/ReleaseSinks.h"
#include "kelra/core/update/ServerListClient.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// One item fetched into its staged file. Bytes an earlier run left are continued only when the
// server still has the file they came from; they are run through the same stages as new bytes,
// so the CRC (and a signed release's size and SHA-256) cover the whole file and nothing kept is
// trusted without them. Every answer that cannot continue the file starts it over.

namespace kelra::update {

namespace {

// The stages in front of the staged file, for one pass over its bytes from the first.
struct Checks
{
    Checks(StagedFile& file, const DownloadItem& item) : chain(file)
    {
        crc = &chain.add<CrcSink>();
        if (item.manifestEntry) {
            sha = &chain.add<Sha256Sink>();
            // Nothing past the entry's size is written.
            limit = &chain.add<SizeLimitSink>(item.manifestEntry->size);
        }
        // Last, so it sees the bytes first. Without a manifest nothing says how long the file
        // may be (the catalogue gives only its CRC, the server its own word), so a body with
        // no end would otherwise fill the disk.
        reserve = &chain.add<DiskReserveSink>(file.path().parent_path());
    }
    SinkChain chain;
    const CrcSink* crc = nullptr;
    const Sha256Sink* sha = nullptr;
    const SizeLimitSink* limit = nullptr;
    const DiskReserveSink* reserve = nullptr;
};

// What may be sent back in If-Range: a strong ETag, else the modification time. A weak ETag
// cannot guard a range.
std::string ValidatorOf(const HttpResponseHead& head)
{
    if (!head.etag.empty() && !head.etag.starts_with("W/"))
        return head.etag;
    return head.lastModified;
}

// The transfer of one item: between the client and the item's events, it decides at the
// answer's head whether the answer continues the staged file, starts it over, or must be asked
// for again from the start, and counts the bytes of the whole file.
class ItemFetch final : public TransferEvents, public ByteSink
{
public:
    ItemFetch(const DownloadItem& item, StagedFile& file, FetchEvents& events)
        : m_item(item), m_file(file), m_events(events)
    {}

    FetchResult run(HttpClient& http)
    {
        FetchResult result;
        result.complete = true;
        try {
            m_checks = std::make_unique<Checks>(m_file, m_item);
            const Chunked chunked = buildFromChunks(http);
            if (chunked == Chunked::FallBack)
                startOver();
            if (chunked != Chunked::Done)
                fetchWhole(http);
            result.complete = !m_failed;
            result.crc = m_checks->crc->value();
            result.diskReserveReached = m_checks->reserve->exceeded();
            if (m_checks->sha) {
                result.sha256 = m_checks->sha->value();
                result.received = m_checks->limit->passed();
                result.tooLong = m_checks->limit->exceeded();
            }
        } catch (const std::exception&) {
            result.complete = false;
        }
        return result;
    }

    // The response's bytes go to the checks of the moment: a file that starts over at the
    // answer's head has new ones before the first byte arrives.
    void write(std::span<const std::byte> bytes) override { m_checks->chain.head().write(bytes); }

    void responded(const HttpResponseHead& head) override
    {
        const bool success = head.status >= 200 && head.status < 300;
        if (m_offset > 0) {
            // The bytes on the disk and the body announced after them must still be a file's
            // size: a body longer than any file can be does not continue this one.
            const bool fits =
                head.contentLength < 0 ||
                head.contentLength <= std::numeric_limits<std::int64_t>::max() - m_offset;
            if (head.status == 206 && fits && RunsFromToEnd(head.contentRange, m_offset))
                return;
            if (head.status == 200) {
                // The server sends the whole file: its range support is off, or the file
                // changed since the bytes on the disk were fetched.
                startOver();
                record(head);
                return;
            }
            if (success || head.status == 416) {
                m_refused = true;
                throw std::runtime_error("the answer does not continue the file");
            }
            return; // any other failure fails the item as it would from the start
        }
        if (success)
            record(head);
    }
    void workBegin(std::int64_t expected) override
    {
        m_events.continuedFrom(m_offset);
        // The head was checked (responded), but a client may count otherwise: never past the
        // largest size.
        constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
        m_events.workBegin(expected <= 0                ? 0
                           : expected > kMax - m_offset ? kMax
                                                        : m_offset + expected);
    }
    void work(std::int64_t received) override { m_events.work(m_offset + received); }
    void workEnd() override { m_events.workEnd(); }
    bool abandoned() const override { return m_events.abandoned(); }

private:
    enum class Chunked { NotTried, Done, FallBack };

    void fetchWhole(HttpClient& http)
    {
        if (m_file.present() > 0 && !continuePresent())
            startOver();
        // An answer that cannot continue the file was given up before any of its body:
        // asked once more, for the whole file.
        if (!request(http)) {
            startOver();
            if (!request(http))
                m_failed = true;
        }
    }

    // The file built from the old copy's chunks and the store's (ChunkedFetch.h). Done also
    // when it failed as a whole download would (a write, the launcher closing); FallBack when
    // the chunks could not make the file, which is then fetched whole from its first byte.
    Chunked buildFromChunks(HttpClient& http)
    {
        if (!m_item.chunks || m_item.isArchive())
            return Chunked::NotTried;
        const std::string validator = ChunkValidator(*m_item.chunks);
        // Bytes a whole download left are continued as such.
        if (m_file.present() > 0 && m_file.validator() != validator)
            return Chunked::NotTried;
        const auto plan = PlanChunks(http, m_item, m_file.target(), m_events);
        if (!plan)
            return m_file.present() > 0 ? Chunked::FallBack : Chunked::NotTried;
        const std::int64_t size = plan->index.fileSize;
        if (m_file.present() > 0 && (m_file.present() > size || !continuePresent()))
            startOver();
        if (m_offset == 0)
            m_file.recordValidator(m_item.url, size >= kResumeFromBytes ? validator : "");
        m_events.continuedFrom(m_offset);
        m_events.workBegin(size);
        Assembly assembly = Assembly::ChunkMissing;
        try {
            assembly = AssembleChunks(http, m_item, *plan, m_file.target(), m_offset,
                                      m_checks->chain.head(), m_events);
        } catch (const std::exception&) {
            m_failed = true;
        }
        m_events.workEnd();
        if (m_failed)
            return Chunked::Done;
        // A chunk of the old copy that changed since it was read shows here.
        return assembly == Assembly::Complete && m_checks->crc->value() == plan->index.crc
                   ? Chunked::Done
                   : Chunked::FallBack;
    }

    // Runs the bytes on the disk through the checks; false when they cannot be continued.
    bool continuePresent()
    {
        // More than a signed release promises can only be the start of another file.
        if (m_item.manifestEntry && m_file.present() > m_item.manifestEntry->size)
            return false;
        try {
            m_file.replayPresent(m_checks->chain.head());
        } catch (const std::exception&) {
            return false;
        }
        m_offset = m_file.present();
        return true;
    }

    void startOver()
    {
        m_file.restart();
        m_checks = std::make_unique<Checks>(m_file, m_item);
        m_offset = 0;
    }

    // The validator of the bytes about to arrive, for a later run to continue them with.
    void record(const HttpResponseHead& head)
    {
        const bool worthIt = head.contentLength < 0 || head.contentLength >= kResumeFromBytes;
        m_file.recordValidator(m_item.url, worthIt ? ValidatorOf(head) : std::string());
    }

    // One request; false when its answer could not continue the file and was given up.
    bool request(HttpClient& http)
    {
        HttpHeaders headers = DownloadHeaders();
        if (m_offset > 0) {
            headers.emplace_back("Range", "bytes=" + std::to_string(m_offset) + "-");
            headers.emplace_back("If-Range", m_file.validator());
        }
        m_refused = false;
        try {
            http.download(m_item.url, headers, *this, *this);
        } catch (const std::exception&) {
            if (m_refused)
                return false;
            m_failed = true;
        }
        return true;
    }

    const DownloadItem& m_item;
    StagedFile& m_file;
    FetchEvents& m_events;
    std::unique_ptr<Checks> m_checks;
    std::int64_t m_offset = 0; // bytes of the file before this answer's body
    bool m_refused = false;
    bool m_failed = false;
};

} // namespace

FetchResult FetchItem(HttpClient& http, const DownloadItem& item, StagedFile& file,
                      FetchEvents& events)
{
    ItemFetch fetch(item, file, events);
    FetchResult result = fetch.run(http);
    // Closed whatever happened, so the file can be unpacked, committed, kept or removed.
    try {
        file.close();
    } catch (const std::exception&) {
        result.complete = false;
    }
    return result;
}

} // namespace kelra::update
