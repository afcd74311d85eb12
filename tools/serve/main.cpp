// kelra2serve: serves folders over HTTP for local trials of a publication and the demo.
#include "kelra/serve/StaticServer.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

namespace {

// Prints to stderr even for --help; the caller chooses the exit code.
void usage()
{
    std::fputs("usage: kelra2serve [--root DIR] [--mount PREFIX=DIR]... [--port N] [--bind ADDR]\n"
               "                   [--log FILE] [--rate BYTES]\n"
               "Serves DIR at \"/\" and each mount at its URL prefix (the longest prefix wins).\n"
               "  --port N     0 (the default) takes a free port; the URL is printed at start\n"
               "  --bind ADDR  127.0.0.1 by default (loopback only)\n"
               "  --log FILE   one line per request; \"-\" for standard output\n"
               "  --rate BYTES send each response at most this many bytes per second (demos)\n",
               stderr);
}

} // namespace

// Exit codes: 2 for bad arguments, 1 when the log or the server cannot be opened, 0 for help and
// after a stop by signal.
int main(int argc, char** argv)
{
    kelra::serve::ServeOptions options;
    std::string logFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value matches none of the value branches and ends in
        // the usage text.
        const bool hasValue = i + 1 < argc;
        if (a == "--root" && hasValue) {
            options.mounts.push_back({"/", argv[++i]});
        } else if (a == "--mount" && hasValue) {
            options.mounts.push_back(kelra::serve::ParseMount(argv[++i]));
        } else if (a == "--port" && hasValue) {
            try {
                // The index moves on before stoi can throw, so argv[i] in the handler is the bad
                // value and not the option's name.
                const int port = std::stoi(argv[++i]);
                if (port < 0 || port > 65535)
                    throw std::out_of_range("port");
                options.port = static_cast<std::uint16_t>(port);
            } catch (const std::exception&) {
                std::fprintf(stderr, "kelra2serve: bad port %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--bind" && hasValue) {
            options.bind = argv[++i];
        } else if (a == "--rate" && hasValue) {
            try {
                options.rateLimit = std::stoll(argv[++i]);
            } catch (const std::exception&) {
                // Text that is not a number is turned into a negative rate, so one check below
                // reports both cases.
                options.rateLimit = -1;
            }
            if (options.rateLimit < 0) {
                std::fprintf(stderr, "kelra2serve: bad rate %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--log" && hasValue) {
            logFile = argv[++i];
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (options.mounts.empty()) {
        usage();
        return 2;
    }
    // Declared before the server, and so destroyed after it: the log callback keeps a reference to
    // this stream.
    std::ofstream logStream;
    if (logFile == "-") {
        options.log = [](const std::string& line) { std::cout << line << std::endl; };
    } else if (!logFile.empty()) {
        // Appends, so earlier runs' lines are kept.
        logStream.open(logFile, std::ios::app);
        if (!logStream) {
            std::fprintf(stderr, "kelra2serve: cannot write %s\n", logFile.c_str());
            return 1;
        }
        options.log = [&logStream](const std::string& line) { logStream << line << std::endl; };
    }

    // Signals are taken by sigwait below, not by a handler.
    sigset_t signals;
    // The mask must be set before the server starts, because new threads inherit it. Otherwise a
    // SIGTERM could reach a server thread with its default action and end the process without
    // stop().
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    kelra::serve::StaticServer server(options);
    try {
        server.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelra2serve: cannot serve: %s\n", e.what());
        return 1;
    }
    // Printed after start(), when a port of 0 has been replaced by the real one. The flush makes
    // the line appear at once when output goes to a pipe or file.
    std::printf("kelra2serve: serving %s/\n", server.url().c_str());
    std::fflush(stdout);
    int sig = 0;
    // The main thread sleeps here until one of the two signals arrives, while the server's own
    // threads do the work.
    sigwait(&signals, &sig);
    server.stop();
    return 0;
}
