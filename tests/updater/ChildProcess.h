#pragma once
// Runs a program as a real child process for the updater suites: chosen arguments, the
// test's environment with some variables changed, a generous timeout after which the child is
// killed (and the test fails).

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelra::test {

struct ChildResult
{
    bool exited = false;   // ended by itself (not killed, not by a signal)
    int status = -1;       // exit status when exited
    bool timedOut = false; // killed after the timeout
};

// env: name -> value to set; a value of std::nullopt removes the variable.
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env,
                     std::chrono::seconds timeout = std::chrono::seconds(60));

// Polls until the file exists and holds at least one full line; false after the timeout.
bool WaitForLine(const std::filesystem::path& file,
                 std::chrono::seconds timeout = std::chrono::seconds(20));

} // namespace kelra::test
