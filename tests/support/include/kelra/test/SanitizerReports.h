#pragma once
// Reports that a sanitizer runtime wrote to files (its log_path option) instead of standard
// error. A child's report would otherwise go unseen whenever the child still ends with status 0
// or is killed by the test: the harness that reaps a child fails the running test with it.

#include <string>
#include <sys/types.h>
#include <vector>

namespace kelra::test {

// The report files of process `pid` under every log_path named in the sanitizer option
// variables of this process (none when no log_path is set, as outside the sanitizer builds).
std::vector<std::string> SanitizerReportsOf(pid_t pid);

// Adds a test failure carrying each report of `pid`; `program` names it in the message.
void ExpectNoSanitizerReport(pid_t pid, const std::string& program);

} // namespace kelra::test
