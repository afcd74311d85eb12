/*
 * Collects the report files a sanitizer runtime left for one process and turns each into a test
 * failure. The places to look come from the log_path options in this process's own environment, so
 * a child's reports are found only if it ran with the same log_path. With no log_path set there is
 * nothing to search and the result is empty.
 */
#include "kelra/test/SanitizerReports.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace kelra::test {

namespace {

// "log_path=<prefix>" of one option variable; options are separated by ':' or spaces.
std::string logPathIn(const char* options)
{
    if (!options)
        return {};
    const std::string text(options);
    const std::string key = "log_path=";
    std::size_t at = 0;
    while ((at = text.find(key, at)) != std::string::npos) {
        // Accepts the key only at the start of an option, so a longer name that merely ends in
        // "log_path=" is passed over.
        if (at == 0 || text[at - 1] == ':' || text[at - 1] == ' ') {
            const auto begin = at + key.size();
            const auto end = text.find_first_of(": ", begin);
            return text.substr(begin, end == std::string::npos ? end : end - begin);
        }
        at += key.size();
    }
    return {};
}

} // namespace

std::vector<std::string> SanitizerReportsOf(pid_t pid)
{
    // A set, because several variables may name the same prefix and each report should appear
    // once.
    std::set<std::string> prefixes;
    for (const char* var : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const auto prefix = logPathIn(std::getenv(var));
        if (!prefix.empty())
            prefixes.insert(prefix);
    }
    // The runtime names a file <prefix>.<pid>, or <prefix>.<program>.<pid> with log_exe_name.
    const std::string suffix = "." + std::to_string(pid);
    std::vector<std::string> reports;
    for (const auto& prefix : prefixes) {
        const fs::path p(prefix);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(p.parent_path(), ec)) {
            const auto name = entry.path().filename().string();
            const auto stem = p.filename().string() + ".";
            // For prefix /tmp/san and process 42, "san.42" and "san.prog.42" match; "san.142" does
            // not, since the suffix includes its dot.
            if (name.starts_with(stem) && name.ends_with(suffix)) {
                std::ifstream in(entry.path());
                reports.emplace_back(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
            }
        }
    }
    return reports;
}

void ExpectNoSanitizerReport(pid_t pid, const std::string& program)
{
    for (const auto& report : SanitizerReportsOf(pid))
        ADD_FAILURE() << "sanitizer report from " << program << " (process " << pid << "):\n"
                      << report;
}

} // namespace kelra::test
