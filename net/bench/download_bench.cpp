// Downloads one URL into a file through CurlHttpClient, the way the update engine does (CRC
// computed while the bytes stream), and prints the time, the rate and the peak memory.
// Usage: kelra_download_bench <url> <output file> [cap in KiB/s, as MaxDownloadKBps]

#include "kelra/common/Crc32.h"
#include "kelra/net/CurlHttpClient.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Writes the stream to a file it owns and keeps a running CRC of it. If the open fails the
// constructor throws, so the destructor never closes an invalid descriptor.
class FileSink : public kelra::ByteSink
{
public:
    explicit FileSink(const char* path) : m_fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644))
    {
        if (m_fd < 0)
            throw std::runtime_error(std::string("cannot create ") + path);
    }
    ~FileSink() override { ::close(m_fd); }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void write(std::span<const std::byte> bytes) override
    {
        m_crc.update(bytes);
        const std::byte* p = bytes.data();
        std::size_t left = bytes.size();
        // A write may accept only part of the block: of 16384 bytes, 10000 taken leaves 6384 for
        // the next round. An interrupted call is repeated with nothing advanced.
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::runtime_error(std::strerror(errno));
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    std::uint32_t crc() const { return m_crc.value(); }

private:
    int m_fd;
    kelra::Crc32Accumulator m_crc;
};

struct CountingEvents : kelra::TransferEvents
{
    std::int64_t expected = 0;
    std::int64_t received = 0;
    long calls = 0;
    void workBegin(std::int64_t e) override { expected = e; }
    void work(std::int64_t r) override
    {
        // Overwrites rather than adds, so the size and rate printed at the end rest on the last
        // value reported.
        received = r;
        ++calls;
    }
    void workEnd() override {}
};

} // namespace

// Exit codes: 0 after a finished download, 1 for an exception, 2 for a wrong argument count.
int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <url> <output file> [cap KiB/s]\n", argv[0]);
        return 2;
    }
    try {
        kelra::CurlHttpClientOptions options;
        // Converts KiB to bytes: 512 gives 524288. Text that is not a number makes stoll throw and
        // ends in the handler below; without the argument the client's default stays.
        if (argc == 4)
            options.maxBytesPerSecond = std::stoll(argv[3]) * 1024;
        kelra::CurlHttpClient client(options);
        // Creating the sink empties an existing output file before any transfer, so a failed
        // download leaves it empty or partial. Client and sink are set up before the clock starts.
        FileSink sink(argv[2]);
        CountingEvents events;
        const auto start = std::chrono::steady_clock::now();
        client.download(argv[1], {{"Pragma", "no-cache"}, {"Cache-Control", "no-cache"}}, sink,
                        events);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Dividing by 1 << 20 turns bytes into MiB: 52428800 bytes in 2 s print as 25.0 MiB/s.
        // Linux gives ru_maxrss in KiB, so it is printed unconverted.
        std::printf("kelra: %lld bytes in %.3f s, %.1f MiB/s, crc %s, %ld progress events, "
                    "peak RSS %ld KiB\n",
                    static_cast<long long>(events.received), seconds,
                    static_cast<double>(events.received) / seconds / (1 << 20),
                    kelra::CrcText(sink.crc()).c_str(), events.calls, usage.ru_maxrss);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download failed: %s\n", e.what());
        return 1;
    }
}
