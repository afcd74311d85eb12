// Helper program of the common suite: does one thing the tests must watch from outside (a
// process of its own, an executable in a folder of the test's choosing).
#include "kelra/common/AtomicFile.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ErrorLog.h"
#include "kelra/common/Thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

int logLines(int argc, char** argv)
{
    for (int i = 2; i < argc; ++i)
        kelra::WriteErrorLog(argv[i]);
    return 0;
}

// Two threads log `count` lines each at the same time.
int logFromTwoThreads(int count)
{
    auto writer = [count](char tag) {
        for (int i = 0; i < count; ++i)
            kelra::WriteErrorLog(std::string(1, tag) + std::to_string(i) + std::string(200, tag));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    return 0;
}

// Workers that keep using the support modules while main returns and the process exits.
int outliveMain(const char* file)
{
    for (int k = 0; k < 4; ++k) {
        kelra::TThread::Run([k, file] {
            for (;;) {
                kelra::TThread::Synchronize([] { (void)kelra::FormatErrorLogLine("x"); });
                kelra::TThread::Lock();
                kelra::TThread::Unlock();
                if (k % 2 == 0)
                    kelra::WriteErrorLog("still running");
                else
                    (void)kelra::FileCRC32(file);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    kelra::TThread worker([] { std::this_thread::sleep_for(std::chrono::hours(1)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}

// Holds the file open for writing (after writing the content) until it is killed.
int holdOpen(const char* path, const char* content)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 2;
    const std::string text(content);
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::hours(1));
    return 0;
}

// One call of the file replacement routines, for a trace of what reaches the system.
int replaceFiles(const std::string& call, char** args)
{
    if (call == "write-atomically")
        kelra::WriteFileAtomically(args[0], args[1]);
    else if (call == "replace")
        kelra::ReplaceFile(args[0], args[1],
                           std::string(args[2]) == "flushed" ? kelra::Durability::Flushed
                                                             : kelra::Durability::Cached);
    else if (call == "move")
        kelra::MoveFileDurably(args[0], args[1]);
    else if (call == "remove")
        return kelra::RemoveFileDurably(args[0]) ? 0 : 1;
    else
        return 64;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    const std::string mode = argv[1];
    try {
        if (mode == "log")
            return logLines(argc, argv);
        if (mode == "log-threads" && argc == 3)
            return logFromTwoThreads(std::atoi(argv[2]));
        if (mode == "outlive" && argc == 3)
            return outliveMain(argv[2]);
        if (mode == "hold-open" && argc == 4)
            return holdOpen(argv[2], argv[3]);
        if ((argc == 4 && (mode == "write-atomically" || mode == "move")) ||
            (argc == 5 && mode == "replace") || (argc == 3 && mode == "remove"))
            return replaceFiles(mode, argv + 2);
    } catch (const std::exception& e) {
        std::printf("error: %s\n", e.what());
        return 3;
    }
    return 64;
}
