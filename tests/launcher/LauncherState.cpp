// What the harness prints when a test fails: enough to tell a launcher that hangs, one that
// died, and a window the display never showed apart, from the test's output alone (CI keeps
// nothing else).

#include "LauncherHarness.h"
#include "kelra/test/ChildProcess.h"

#include <algorithm>
#include <csignal>
#include <deque>
#include <iostream>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace kelra::test {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTailLines = 60;

std::string Tail(const std::string& text, std::size_t lines)
{
    std::deque<std::string> kept;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        kept.push_back(line);
        if (kept.size() > lines)
            kept.pop_front();
    }
    std::string out;
    for (const auto& l : kept)
        out += "  | " + l + "\n";
    return out;
}

void PrintFile(const fs::path& file)
{
    // Files that are absent are passed over silently, as the caller also names ones that a run may
    // not have produced.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return;
    std::cout << "-- " << file.filename().string() << " (" << fs::file_size(file, ec)
              << " bytes), its end:\n"
              << Tail(ReadText(file), kTailLines);
}

// The launchers' process groups and every descendant (the browser starts a session of its
// own).
void PrintProcesses(const std::vector<int>& groups)
{
    std::cout << "-- the launchers' processes (pgid pid ppid state elapsed wchan args):\n";
    struct Row
    {
        int group = 0, pid = 0, parent = 0;
        std::string line;
    };
    std::vector<Row> rows;
    // The '=' after each column name suppresses the header, so every line is a process. The first
    // three columns must stay numeric and in this order for the parsing below.
    std::istringstream ps(
        RunProcess({"/usr/bin/ps", "-e", "-o", "pgid=,pid=,ppid=,stat=,etime=,wchan:22=,args="})
            .output);
    std::string line;
    while (std::getline(ps, line)) {
        Row row;
        std::istringstream fields(line);
        fields >> row.group >> row.pid >> row.parent;
        row.line = line.substr(0, 200);
        rows.push_back(row);
    }
    std::set<int> shown;
    // A child can be listed before its parent, so the passes repeat until one adds nothing. With
    // launcher 500, then 610 (child of 620), then 620 (child of 500), the first pass takes 500 and
    // 620, the second 610, and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& row : rows) {
            // The group test still finds helpers whose launcher has died; the parent test finds
            // those that moved to another group.
            const bool ours = std::count(groups.begin(), groups.end(), row.group) > 0 ||
                              shown.count(row.parent) > 0;
            if (ours && shown.insert(row.pid).second)
                grew = true;
        }
    }
    for (const auto& row : rows) {
        if (shown.count(row.pid))
            std::cout << "  | " << row.line << "\n";
    }
}

// How a launcher that is no longer running ended, read without reaping it: its ChildProcess
// still collects the status.
bool PrintEnd(int pid)
{
    // Zeroed because waitid() also returns 0 when the child is still running, and si_pid then
    // stays 0. A child whose status was already collected makes the call fail, which gives false
    // as well.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid)
        return false;
    std::cout << "-- launcher " << pid << " has ended: "
              << (info.si_code == CLD_EXITED ? "exit status " : "signal ") << info.si_status
              << (info.si_code == CLD_DUMPED ? " (core dumped)" : "") << "\n";
    return true;
}

void PrintStacks(int pid)
{
    // PrintEnd() has to be asked first: an ended process that has not been reaped still answers
    // signal 0, which only tests whether the pid exists.
    if (PrintEnd(pid) || ::kill(pid, 0) != 0)
        return;
    std::cout << "-- threads of " << pid << ":\n";
    // The launcher is stopped while gdb is attached and runs on after it detaches. -nx keeps
    // personal gdb settings out of the result.
    std::istringstream in(RunProcess({"/usr/bin/gdb", "-batch", "-nx", "-p", std::to_string(pid),
                                      "-ex", "thread apply all bt 14"},
                                     {}, std::chrono::seconds(60))
                              .output);
    std::string line;
    while (std::getline(in, line)) {
        // Keeps the thread headings and stack frames and drops gdb's other messages.
        if (line.rfind("Thread ", 0) == 0 || line.rfind("#", 0) == 0)
            std::cout << "  | " << line.substr(0, 160) << "\n";
    }
}

} // namespace

// Goes from cheap to intrusive: logs, windows and processes are printed before gdb stops the
// launchers to read their stacks.
void LauncherHarness::printState() const
{
    std::cout << "==== launcher state at the first failure (" << desktop->display() << ") ====\n";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(outputDir, ec)) {
        // A launcher's output is found here only if the logName given to startLauncher() ends in
        // ".log".
        if (entry.path().extension() == ".log")
            PrintFile(entry.path());
    }
    PrintFile(installDir / "kelra2launcher.err");
    PrintFile(installDir / "ZulLauncher.err");
    std::cout << "-- named windows (id pid x,y wxh):\n";
    for (const auto& w : desktop->windows("")) {
        // std::hex stays in force on the stream, so it is switched back before the pid and the
        // coordinates.
        std::cout << "  | 0x" << std::hex << w.id << std::dec << " " << w.pid << " " << w.x << ","
                  << w.y << " " << w.width << "x" << w.height
                  << (w.viewable ? " viewable" : " unmapped") << (w.iconic ? " iconic" : "")
                  << " \"" << w.title << "\"\n";
    }
    PrintProcesses(m_launcherPids);
    for (const int pid : m_launcherPids)
        PrintStacks(pid);
    shot("at-failure");
    std::cout << "==== end of the launcher state ====" << std::endl;
}

} // namespace kelra::test
