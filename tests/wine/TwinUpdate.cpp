/*
 * Lays out two equal installations under one temporary directory, runs one side's updater on its
 * copy and reduces the outcome to plain strings, lists and maps. A run collects standard output,
 * standard error and the error log into an UpdateRun, with line ends and log stamps removed so
 * both sides can be compared by equality. What is on the disk is read separately, as a map from
 * relative path to content, so a snapshot shows a run's effect only when taken after it. The two
 * difference functions turn unequal results into failure text and give an empty string for equal
 * ones.
 */
#include "TwinUpdate.h"

#include "kelra/common/Text.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/Wine.h"

#include <fcntl.h>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace kelra::test {

namespace {

namespace fs = std::filesystem;

// Covers one updater run only: the prefix is made beforehand in prepareWine, under its own limit
// of 600 seconds.
constexpr auto kRunTimeout = std::chrono::seconds(300);

fs::path windowsTool()
{
    return Win64BuildFile("tools/update-cli/kelra2update.exe");
}

// The first program in a new wine prefix creates it, which takes long; suites running side by
// side take turns for that, so no two of them build the same prefix at once.
void prepareWine()
{
    static std::once_flag once;
    // A throw leaves the flag unset, so the next Windows run tries again instead of going on with
    // an unprepared prefix.
    std::call_once(once, [] {
        const fs::path tool = windowsTool();
        const std::string lockName = (tool.parent_path() / "wine-prefix.lock").string();
        // The once flag covers only this process; the file lock is what holds back other
        // processes. It blocks until the holder closes its descriptor, and the close below
        // releases it, so a waiting suite then runs --help on a prefix that already exists.
        const int fd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + lockName);
        const auto result = RunUnderWine({tool, {"--help"}, {"WINEDLLOVERRIDES=mscoree,mshtml="}, {}},
                                          std::chrono::seconds(600));
        ::close(fd);
        if (!result.exited || result.exitCode != 0)
            throw std::runtime_error("kelra2update.exe --help did not run under wine64");
    });
}

// Splits at each LF and drops one CR before it. A final line end adds no empty line, but empty
// lines in between stay: "a\r\n\r\nb\n" gives "a", "" and "b". Empty output gives an empty list.
std::vector<std::string> outputLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        // Text after the last LF still counts as a line; start then lands beyond the size and ends
        // the loop.
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        // A Windows console program ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// A missing log gives an empty list, the same as an empty one, so a run that logged nothing needs
// no special case.
std::vector<std::string> logMessages(const fs::path& file)
{
    std::vector<std::string> out;
    if (!fs::exists(file))
        return out;
    // Matches two bracketed fields at the start of a line, each followed by a space. A line
    // without them passes through unchanged, and brackets later in a message are left alone.
    static const std::regex stamp(R"(^\[[^\]]*\] \[[^\]]*\] )");
    for (const auto& line : SplitLines(ReadFile(file)))
        out.push_back(std::regex_replace(line, stamp, ""));
    return out;
}

// Standard error serves only failure messages, so a file that can't be read must not turn into a
// failure of its own.
std::string readOrEmpty(const fs::path& file)
{
    try {
        return ReadFile(file);
    } catch (...) {
        return {};
    }
}

} // namespace

const char* SideName(Side side)
{
    return side == Side::Linux ? "kelra2update" : "kelra2update.exe";
}

std::vector<std::string> StablePageCalls(const std::vector<std::string>& lines)
{
    static const std::string transfer =
        "appSetProgressInfo(\"<font color=ce5815>Baixando Arquivos ";
    std::vector<std::string> out;
    for (const auto& line : lines) {
        // Both the opening text and the red font tag are required; other progress texts stay in
        // the list and are compared.
        if (line.starts_with(transfer) && line.find("<font color=red>") != std::string::npos) {
            // The bar calls come before their text, so they are already in the output and are
            // taken back from its end, two at most. For A, size, size, size, text the result is A,
            // size: the earliest bar call belongs to something else.
            for (int i = 0; i < 2 && !out.empty() && out.back().starts_with("appSetProgressSize("); ++i)
                out.pop_back();
            continue;
        }
        out.push_back(line);
    }
    return out;
}

// Compares the whole relative path, so a file of the same name inside a subfolder counts as a game
// file.
bool IsLauncherFile(const std::string& relative)
{
    static const std::set<std::string> names = {
        "kelra2launcher",  "kelra2launcher.exe", "ZulLauncher", "ZulLauncher.exe",
        "kelra2.settings", "kelra2update.err",   "handed-over"};
    return names.count(relative) > 0;
}

std::map<std::string, std::string> GameFiles(const fs::path& root)
{
    // Tree leaves out the names IsLauncherFile knows; the rest are removed here. The check for
    // "launcher/" with its slash takes the folder's contents without touching a name such as
    // "launcher.txt", and it works because Tree writes paths with forward slashes.
    auto tree = Tree(root, true);
    std::erase_if(tree, [](const auto& entry) {
        const std::string& name = entry.first;
        return name == "kelra2.dat" || name == "kelra2.cfg" || name == "kelra2launcher.err" ||
               name == "ZulLauncher.err" || name == "temp.data" || name == "uninstall.exe" ||
               name == "launcher" || name.starts_with("launcher/");
    });
    return tree;
}

std::map<std::string, std::string> Tree(const fs::path& root, bool skipLauncherFiles)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto rel = fs::relative(e.path(), root).generic_string();
        if (skipLauncherFiles && IsLauncherFile(rel))
            continue;
        // Folders get an entry too, so an empty folder left behind by one side shows up as a
        // difference.
        out[rel] = e.is_directory() ? "/" : ReadFile(e.path());
    }
    return out;
}

std::string TreeDifferences(const std::map<std::string, std::string>& actual,
                            const std::map<std::string, std::string>& expected)
{
    std::string out;
    // This pass finds extra and changed names, the second one finds missing names. Only sizes are
    // printed for changed content, so two equal numbers mean the bytes differ at the same length.
    for (const auto& [name, content] : actual) {
        const auto it = expected.find(name);
        if (it == expected.end())
            out += "  not expected: " + name + "\n";
        else if (it->second != content)
            out += "  differs: " + name + " (" + std::to_string(content.size()) + " bytes, " +
                   std::to_string(it->second.size()) + " expected)\n";
    }
    for (const auto& [name, content] : expected)
        if (!actual.count(name))
            out += "  missing: " + name + "\n";
    return out;
}

// Positions count from zero. With a, b against a, c, d the lists part at 1 of 2 (3 expected); the
// pairs shown are b and c, then (end) and d, then two pairs of (end).
std::string LineDifferences(const std::vector<std::string>& actual,
                            const std::vector<std::string>& expected)
{
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    if (at == actual.size() && at == expected.size())
        return {};
    std::string out = "lines part at " + std::to_string(at) + " of " +
                      std::to_string(actual.size()) + " (" + std::to_string(expected.size()) +
                      " expected)\n";
    for (std::size_t i = at; i < at + 4; ++i) {
        out += "  got:      " + (i < actual.size() ? actual[i] : std::string("(end)")) + "\n";
        out += "  expected: " + (i < expected.size() ? expected[i] : std::string("(end)")) + "\n";
    }
    return out;
}

fs::path WindowsUpdaterImage()
{
    return Win64BuildFile("tests/windows/tools/kelra_record_start.exe");
}

TwinInstallations::TwinInstallations(const std::string& name) : m_name(name)
{
    // Each folder gets both launcher names with the same content, so the two trees start out equal
    // although each tool is given a different one.
    for (const Side side : {Side::Linux, Side::Windows}) {
        fs::create_directories(folder(side));
        WriteFile(folder(side) / "kelra2launcher", kLauncher);
        WriteFile(folder(side) / "kelra2launcher.exe", kLauncher);
    }
    // Kept beside the two folders, not inside them, so it appears in neither snapshot.
    WriteFile(m_dir / "ZulLauncher.image", kUpdaterScript);
}

fs::path TwinInstallations::folder(Side side) const
{
    return m_dir / (side == Side::Linux ? "linux" : "windows") / m_name;
}

void TwinInstallations::write(const std::string& relative, const std::string& content) const
{
    for (const Side side : {Side::Linux, Side::Windows}) {
        const fs::path file = folder(side) / relative;
        fs::create_directories(file.parent_path());
        WriteFile(file, content);
    }
}

void TwinInstallations::settings(const std::string& baseUrl, const std::string& password,
                                 int stallSeconds)
{
    write("kelra2.settings", "UpdateBaseUrl=" + baseUrl + "\r\nArchivePassword=" + password +
                                 "\r\nConnectTimeoutSeconds=5\r\nStallTimeoutSeconds=" +
                                 std::to_string(stallSeconds) + "\r\n");
}

void TwinInstallations::placeUpdaters() const
{
    fs::copy_file(m_dir / "ZulLauncher.image", folder(Side::Linux) / "ZulLauncher",
                  fs::copy_options::overwrite_existing);
    // The image was written as plain text, and the copy needs the execute bit to be started.
    // Adding it keeps the other permission bits.
    fs::permissions(folder(Side::Linux) / "ZulLauncher", fs::perms::owner_exec,
                    fs::perm_options::add);
    fs::copy_file(WindowsUpdaterImage(), folder(Side::Windows) / "ZulLauncher.exe",
                  fs::copy_options::overwrite_existing);
}

// The prefix applies to the Linux side only. The standard error files lie outside the
// installation, so they don't show up in its tree.
UpdateRun TwinInstallations::run(Side side, const std::vector<std::string>& prefix) const
{
    const fs::path install = folder(side);
    const fs::path errors = m_dir / (side == Side::Linux ? "linux.stderr" : "windows.stderr");
    ProcessResult result;
    if (side == Side::Linux) {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {KELRA2UPDATE,
                                      "--launcher",
                                      (install / "kelra2launcher").string(),
                                      "--updater-image",
                                      (m_dir / "ZulLauncher.image").string(),
                                      install.string()});
        ChildProcess child(argv, {"LC_ALL=C.UTF-8"}, errors.string());
        result = child.wait(kRunTimeout);
    } else {
        prepareWine();
        WineRun wine;
        wine.program = windowsTool();
        wine.args = {"--launcher", WindowsPath(install / "kelra2launcher.exe"), "--updater-image",
                     WindowsPath(WindowsUpdaterImage()), WindowsPath(install)};
        // No offer to install the .NET and HTML runtimes when the prefix is new.
        wine.env = {"WINEDLLOVERRIDES=mscoree,mshtml="};
        // Appended after the fixed entry, so a case can add variables without repeating the
        // override.
        wine.env.insert(wine.env.end(), windowsEnv.begin(), windowsEnv.end());
        wine.stderrFile = errors.string();
        result = RunUnderWine(wine, kRunTimeout);
    }
    UpdateRun run;
    run.exited = result.exited;
    run.exitCode = result.exitCode;
    run.lines = outputLines(result.output);
    run.logLines = logMessages(install / "kelra2update.err");
    run.errors = readOrEmpty(errors);
    return run;
}

std::map<std::string, std::string> TwinInstallations::snapshot(Side side) const
{
    auto tree = Tree(folder(side), false);
    // Its lines carry stamps that differ between runs; UpdateRun holds them without stamps for
    // comparison. The launcher's own files stay in this map, unlike in GameFiles.
    tree.erase("kelra2update.err");
    return tree;
}

} // namespace kelra::test
