#include "kelra/common/ErrorLog.h"
#include "kelra/common/ExePath.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/TempDir.h"

#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kelra::test::ProcessResult;
using kelra::test::RunProcess;
using kelra::test::TempDir;

const std::string kMessage = "Houve um erro no processamento de atualização [cod: 10]";

// Locales the tests need, compiled once into a folder of their own (LOCPATH), so the suite
// does not depend on which locales the machine has generated.
class Locales
{
public:
    static const fs::path& folder()
    {
        static Locales instance;
        return instance.m_dir.path();
    }

private:
    Locales()
    {
        for (const auto& [source, charmap] :
             {std::pair{"pt_BR", "ISO-8859-1"}, std::pair{"de_DE", "UTF-8"}}) {
            const auto out = m_dir / (std::string(source) + "." + charmap);
            RunProcess({"/usr/bin/localedef", "-i", source, "-f", charmap, out.string()}, {},
                       std::chrono::minutes(3));
            if (!fs::exists(out / "LC_TIME"))
                throw std::runtime_error("localedef could not build " + out.string());
        }
    }
    TempDir m_dir;
};

// The helper program copied into a folder of its own: the log is written beside it.
class LogFolder
{
public:
    LogFolder() { fs::copy_file(COMMON_CHILD, m_dir / "child"); }
    ProcessResult run(std::vector<std::string> args, const std::string& locale = "C.UTF-8")
    {
        args.insert(args.begin(), (m_dir / "child").string());
        std::vector<std::string> env{"TZ=UTC", "LANG", "LC_TIME", "LC_CTYPE", "LOCPATH",
                                     "LC_ALL=" + locale};
        // C.UTF-8 is built into the C library; the others come from the suite's own folder.
        if (locale != "C.UTF-8")
            env.push_back("LOCPATH=" + Locales::folder().string());
        return RunProcess(args, env);
    }
    fs::path log() const { return m_dir / "kelra2launcher.err"; }
    std::string content() const { return kelra::test::ReadFile(log()); }
    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
};

struct ParsedLine
{
    std::string separator;
    std::tm when{};
    std::string message;
};

// Splits the log into lines at CR LF and checks each line's frame; the message bytes are
// returned for exact comparison.
std::vector<ParsedLine> parseLog(const std::string& content)
{
    static const std::regex frame(
        R"(^\[(\d\d)([^\d])(\d\d)\2(\d\d)\] \[(\d\d):(\d\d):(\d\d)\] ([^]*)$)");
    std::vector<ParsedLine> lines;
    std::size_t at = 0;
    while (at < content.size()) {
        const auto end = content.find("\r\n", at);
        EXPECT_NE(end, std::string::npos) << "line without CR LF at " << at;
        if (end == std::string::npos)
            break;
        const std::string line = content.substr(at, end - at);
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, frame)) << line;
        if (m.empty())
            break;
        ParsedLine p;
        p.separator = m[2];
        p.when.tm_mday = std::stoi(m[1]);
        p.when.tm_mon = std::stoi(m[3]) - 1;
        p.when.tm_year = 100 + std::stoi(m[4]);
        p.when.tm_hour = std::stoi(m[5]);
        p.when.tm_min = std::stoi(m[6]);
        p.when.tm_sec = std::stoi(m[7]);
        p.message = m[8];
        lines.push_back(p);
        at = end + 2;
    }
    return lines;
}

TEST(ErrorLog, LinesByteForByteInTheUsersLocale)
{
    struct Case
    {
        const char* locale;
        std::string message;
        std::string separator;
        std::string written;
    };
    const Case cases[] = {
        {"C.UTF-8", kMessage, "/", kMessage},
        {"de_DE.UTF-8", kMessage, ".", kMessage},
        // A Western single-byte locale: one byte per accented letter, '?' for what it lacks.
        {"pt_BR.ISO-8859-1", kMessage, "/",
         "Houve um erro no processamento de atualiza\xE7\xE3o [cod: 10]"},
        {"pt_BR.ISO-8859-1", "preço € \xFF fim", "/", "pre\xE7o ? ? fim"},
        // A byte that is not UTF-8 is one default character and takes nothing after it along;
        // a cut-off sequence is one, a character the charset lacks (4 bytes) is one.
        {"pt_BR.ISO-8859-1", "a\xE3" "bc", "/", "a?bc"},
        {"pt_BR.ISO-8859-1", "a\xE2\x82" "b \xC3", "/", "a?b ?"},
        {"pt_BR.ISO-8859-1", "\xC0\xAF\xED\xA0\x80!", "/", "????" "?!"},
        {"pt_BR.ISO-8859-1", "x\xF0\x9F\x98\x80y\xF8z", "/", "x?y?z"},
        {"C.UTF-8", "", "/", ""},
        {"C.UTF-8", "two\nlines\tand  spaces ", "/", "two\nlines\tand  spaces "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + ": " + c.message);
        LogFolder folder;
        const std::time_t before = std::time(nullptr);
        const ProcessResult r = folder.run({"log", c.message}, c.locale);
        const std::time_t after = std::time(nullptr);
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.output;
        const auto lines = parseLog(folder.content());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].separator, c.separator);
        EXPECT_EQ(lines[0].message, c.written);
        std::tm when = lines[0].when;
        const std::time_t logged = timegm(&when);
        EXPECT_GE(logged, before);
        EXPECT_LE(logged, after);
    }
}

TEST(ErrorLog, EmptyMessageEndsAfterTheTimeAndLinesAppend)
{
    LogFolder folder;
    ASSERT_EQ(folder.run({"log", ""}).exitCode, 0);
    const std::string one = folder.content();
    ASSERT_GE(one.size(), 4u);
    EXPECT_EQ(one.substr(one.size() - 4), "] \r\n");
    ASSERT_EQ(folder.run({"log", "second", "third"}).exitCode, 0);
    const auto lines = parseLog(folder.content());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "");
    EXPECT_EQ(lines[1].message, "second");
    EXPECT_EQ(lines[2].message, "third");
}

TEST(ErrorLog, TwoThreadsLoggingAtOnceLoseNothing)
{
    LogFolder folder;
    constexpr int kEach = 400;
    const ProcessResult r = folder.run({"log-threads", std::to_string(kEach)});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.output;
    const auto lines = parseLog(folder.content());
    ASSERT_EQ(lines.size(), 2u * kEach);
    int next[2] = {0, 0};
    for (const auto& line : lines) {
        ASSERT_FALSE(line.message.empty());
        const char tag = line.message[0];
        ASSERT_TRUE(tag == 'a' || tag == 'b') << line.message;
        int& n = next[tag - 'a'];
        // Each thread's lines are whole and in its own order.
        EXPECT_EQ(line.message, std::string(1, tag) + std::to_string(n) + std::string(200, tag));
        ++n;
    }
    EXPECT_EQ(next[0], kEach);
    EXPECT_EQ(next[1], kEach);
}

TEST(ErrorLog, UnwritableLogRaisesToTheCaller)
{
    {
        // Something in the log's place that cannot be opened for appending.
        LogFolder folder;
        fs::create_directory(folder.log());
        const ProcessResult r = folder.run({"log", "lost"});
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.output.find("error:"), std::string::npos);
    }
    if (::geteuid() != 0) {
        // A folder without the right to write (root writes anywhere, so only as a user).
        LogFolder folder;
        fs::permissions(folder.dir().path(), fs::perms::owner_write, fs::perm_options::remove);
        const ProcessResult r = folder.run({"log", "lost"});
        fs::permissions(folder.dir().path(), fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_FALSE(fs::exists(folder.log()));
    }
}

TEST(ErrorLog, LivesBesideTheExecutableUnderTheProgramsName)
{
    EXPECT_EQ(kelra::ErrorLogPath(), kelra::ExecutableFolder() / "kelra2launcher.err");
    kelra::SetErrorLogName("ZulLauncher.err");
    EXPECT_EQ(kelra::ErrorLogPath(), kelra::ExecutableFolder() / "ZulLauncher.err");
    kelra::SetErrorLogName("kelra2launcher.err");
}

} // namespace
