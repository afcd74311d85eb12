// The fault server on its own, for benchmarks of clients against a server far away: serves a
// folder's files over HTTP/1.1 (kept-alive connections, one thread each) on 127.0.0.1, every
// answer held back before its first byte.
//   kelra_fault_server --root <folder> [--delay-ms <ms>] [--port <port>]
// Prints the port it listens on, on a line of its own, once it answers; ends on SIGTERM or
// SIGINT, every connection closed and every thread joined.

#include "kelra/test/HttpServer.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <string>
#include <string_view>

namespace {

int usage(const char* why)
{
    std::cerr << "kelra_fault_server: " << why
              << "\nusage: kelra_fault_server --root <folder> [--delay-ms <ms>] [--port <port>]\n";
    return 2;
}

bool parseNumber(std::string_view text, unsigned long max, unsigned long& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path root;
    unsigned long delayMs = 0;
    unsigned long port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc)
            return usage("an option without its value");
        const std::string_view value = argv[++i];
        if (arg == "--root")
            root = std::string(value);
        else if (arg == "--delay-ms" && parseNumber(value, 3'600'000, delayMs))
            continue;
        else if (arg == "--port" && parseNumber(value, 65535, port))
            continue;
        else
            return usage("an unknown option or a value out of range");
    }
    if (root.empty() || !std::filesystem::is_directory(root))
        return usage("--root must name a folder");

    // Blocked before the server starts its threads, which inherit the mask: the signals then
    // reach only the wait below, and the server's destructor ends everything in order.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    try {
        kelra::test::HttpServer server(static_cast<std::uint16_t>(port));
        server.recordRequests(false);
        server.serveFolder(root);
        server.setFirstByteDelay(std::chrono::milliseconds(delayMs));
        std::cout << server.port() << std::endl;
        int received = 0;
        sigwait(&endSignals, &received);
    } catch (const std::exception& e) {
        std::cerr << "kelra_fault_server: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
