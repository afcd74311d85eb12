#pragma once
// The environment that preloads the kill-point library (tests/support/killpoint) into one
// program: killed with SIGKILL right after its Nth change to the file system, or tracing every
// change. A suite using it defines KELRA_KILL_POINT_LIBRARY as the library's path.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelra::test {

namespace detail {

inline std::vector<std::string> PreloadEnv(const std::string& program)
{
    // An instrumented program would refuse a library loaded ahead of its sanitizer's runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + KELRA_KILL_POINT_LIBRARY,
            "KELRA_KILL_PROGRAM=" + program,
            std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0"};
}

} // namespace detail

// `program` (its file name) is killed right after its `after`th change; what that change was
// goes to the file `mark`. The programs it starts inherit the variables but are left alone.
inline std::vector<std::string> KillPointEnv(const std::string& program, long after,
                                             const std::filesystem::path& mark)
{
    auto env = detail::PreloadEnv(program);
    env.push_back("KELRA_KILL_AFTER=" + std::to_string(after));
    env.push_back("KELRA_KILL_MARK=" + mark.string());
    return env;
}

// Every change `program` makes is appended to the file `trace`, one line each:
// "write <file>", "fsync <file or folder>", "rename <from> <to>", "unlink <file>", "chmod <file>".
inline std::vector<std::string> TraceEnv(const std::string& program,
                                         const std::filesystem::path& trace)
{
    auto env = detail::PreloadEnv(program);
    env.push_back("KELRA_TRACE=" + trace.string());
    return env;
}

inline std::vector<std::string> ReadLines(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace kelra::test
