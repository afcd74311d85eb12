// FileCRC32 on a large file in the page cache, against reading the same file without
// checksumming (the floor) and against the byte-at-a-time table loop (the reference
// definition). The file is made once (1 GiB unless KELRA_BENCH_MIB says otherwise) in the temp
// folder, or taken from KELRA_BENCH_FILE, and read once before timing so it is cached.
#include "kelra/common/Crc32.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 1u << 20; // the block FileCRC32 reads large files in

class BenchFile
{
public:
    static const BenchFile& get()
    {
        static BenchFile file;
        return file;
    }
    const fs::path& path() const { return m_path; }
    std::uint64_t size() const { return m_size; }

private:
    BenchFile()
    {
        if (const char* given = std::getenv("KELRA_BENCH_FILE")) {
            m_path = given;
        } else {
            const char* mib = std::getenv("KELRA_BENCH_MIB");
            const std::size_t blocks = mib ? std::strtoul(mib, nullptr, 10) : 1024;
            m_path = fs::temp_directory_path() / ("kelra-crc-bench-" + std::to_string(blocks));
            m_owned = true;
            write(blocks);
        }
        m_size = fs::file_size(m_path);
        // Into the page cache.
        std::vector<char> buffer(kBlock);
        const int fd = ::open(m_path.c_str(), O_RDONLY);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
    ~BenchFile()
    {
        if (m_owned) {
            std::error_code ec;
            fs::remove(m_path, ec);
        }
    }
    void write(std::size_t blocks) const
    {
        std::vector<std::uint32_t> words(kBlock / 4);
        std::mt19937 rng(1);
        for (auto& w : words)
            w = rng();
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot write " + m_path.string());
        for (std::size_t b = 0; b < blocks; ++b) {
            words[b % words.size()] ^= static_cast<std::uint32_t>(b); // no two blocks alike
            if (::write(fd, words.data(), kBlock) != static_cast<ssize_t>(kBlock))
                throw std::runtime_error("cannot write " + m_path.string());
        }
        ::close(fd);
    }
    fs::path m_path;
    std::uint64_t m_size = 0;
    bool m_owned = false;
};

// Reads the whole file in kBlock pieces and hands each to `use`.
template <typename Use> void readFile(const fs::path& path, Use use)
{
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlock]);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string());
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kBlock);
        if (n <= 0)
            break;
        use(buffer.get(), static_cast<std::size_t>(n));
    }
    ::close(fd);
}

void PlainRead(benchmark::State& state)
{
    const auto& file = BenchFile::get();
    for (auto _ : state) {
        std::size_t total = 0;
        readFile(file.path(), [&](const unsigned char* p, std::size_t n) {
            benchmark::DoNotOptimize(p);
            total += n;
        });
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void FileCRC32(benchmark::State& state)
{
    const auto& file = BenchFile::get();
    for (auto _ : state)
        benchmark::DoNotOptimize(kelra::FileCRC32(file.path()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void TableLoop(benchmark::State& state)
{
    const auto& file = BenchFile::get();
    std::uint32_t crc = 0;
    for (auto _ : state) {
        std::uint32_t running = 0xFFFFFFFFu;
        readFile(file.path(), [&](const unsigned char* p, std::size_t n) {
            running = kelra::CRC32UpdateTable(running, p, n);
        });
        crc = ~running;
        benchmark::DoNotOptimize(crc);
    }
    // Same answer as the fast path, or the comparison means nothing.
    if (crc != kelra::FileCRC32(file.path()))
        state.SkipWithError("table loop and FileCRC32 disagree");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// Three repetitions each; run with --benchmark_enable_random_interleaving=true so a noisy
// neighbour on the machine hits all three alike.
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
BENCHMARK(FileCRC32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
BENCHMARK(TableLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

} // namespace

BENCHMARK_MAIN();
