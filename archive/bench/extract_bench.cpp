// Extracts one archive through LibarchiveReader and prints the time and the peak memory.
// Usage: kelra_extract_bench <archive> <target folder> <password> [readers]

#include "kelra/archive/LibarchiveReader.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>

// Runs one extraction from the command line and turns its outcome into the exit status: 0 when it
// finished, 1 when a standard exception ended it, 2 for a wrong number of arguments.
int main(int argc, char** argv)
{
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s <archive> <target folder> <password> [readers]\n", argv[0]);
        return 2;
    }
    try {
        kelra::LibarchiveReaderOptions options;
        if (argc == 5)
            options.workers = static_cast<unsigned>(std::stoul(argv[4]));
        kelra::LibarchiveReader reader(options);
        // The clock starts once the reader is built, yet on Linux the time still includes loading
        // libarchive, because the first Libarchive() call comes from within extractAll.
        const auto start = std::chrono::steady_clock::now();
        reader.extractAll(argv[1], argv[2], argv[3]);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("kelra (%s readers): %.3f s, peak RSS %ld KiB\n", argc == 5 ? argv[4] : "auto",
                    seconds, usage.ru_maxrss);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "extraction failed: %s\n", e.what());
        return 1;
    }
}
