// Processes and the single-instance lock with real second processes: the helper program is
// started with CreateProcessW (or through ShellRun) and ended from outside with
// TerminateProcess.
#include "Child.h"
#include "kelra/platform/Platform.h"

#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kelra::roElevate;
using kelra::roHidden;
using kelra::roWait;
using kelra::test::Child;
using kelra::test::HelperPath;
using kelra::test::RunToEnd;

constexpr DWORD kTerminated = 0xFFFFFFFFu;
constexpr DWORD kRefused = 3;

// A folder of the test's own under the temp folder, removed at the end.
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::wstring& name)
        : m_path(fs::temp_directory_path() /
                 (name + L"-" + std::to_wstring(::GetCurrentProcessId())))
    {
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::string u8(const fs::path& p)
{
    const auto text = p.u8string();
    return std::string(text.begin(), text.end());
}

struct SecondStart
{
    const char* what;
    const wchar_t* arguments;
    DWORD whileHeld;
    DWORD afterKill;
};

// The launcher's lock held by a live process, then by nobody once that process was killed
// (a crashed launcher must not lock players out).
TEST(SingleInstanceLock, HeldForTheHoldersLifeAndFreeOnceItIsKilled)
{
    const SecondStart cases[] = {
        {"CheckSingleInstance ends a second launcher", L"check", kTerminated, 0},
        {"the lock by name is refused", L"try Vardo2GameLauncher", kRefused, 0},
        {"another name is another lock", L"try Vardo2GameLauncher-other", 0, 0},
    };
    {
        Child holder(HelperPath(), L"hold Vardo2GameLauncher");
        ASSERT_EQ(holder.readLine(), "held");
        for (const auto& c : cases)
            EXPECT_EQ(RunToEnd(HelperPath(), c.arguments), c.whileHeld) << c.what;
        holder.kill();
        for (const auto& c : cases)
            EXPECT_EQ(RunToEnd(HelperPath(), c.arguments), c.afterKill) << c.what << " (killed)";
    }
    // Ended normally (the helper's "try" takes the lock and exits): free again as well.
    EXPECT_EQ(RunToEnd(HelperPath(), L"try Vardo2GameLauncher"), 0u);
    EXPECT_EQ(RunToEnd(HelperPath(), L"check"), 0u);
}

TEST(SingleInstanceLock, TheHolderItselfCannotTakeItTwice)
{
    ASSERT_TRUE(kelra::AcquireSingleInstanceLock("kelra-test-lock-twice"));
    EXPECT_FALSE(kelra::AcquireSingleInstanceLock("kelra-test-lock-twice"));
    // Still held: the handle stays open for the process's life.
    EXPECT_EQ(RunToEnd(HelperPath(), L"try kelra-test-lock-twice"), kRefused);
}

TEST(TerminateSelf, TheParentSeesAllBitsSet)
{
    EXPECT_EQ(RunToEnd(HelperPath(), L"terminate"), kTerminated);
}

struct RunCase
{
    const char* name;
    bool missing; // a file that does not exist instead of the helper
    std::string parameters;
    unsigned options;
    int expected;
};

void PrintTo(const RunCase& c, std::ostream* out)
{
    *out << c.name;
}

class ShellRunCase : public testing::TestWithParam<RunCase>
{
};

TEST_P(ShellRunCase, AnswersAsTheTableSays)
{
    const RunCase& c = GetParam();
    const fs::path file =
        c.missing ? fs::temp_directory_path() / L"nowhere-Ação" / L"missing.exe" : HelperPath();
    EXPECT_EQ(kelra::ShellRun(file, c.parameters, c.options), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShellRunCase,
    testing::Values(RunCase{"ExitCodeWithWait", false, "exit 7", roWait, 7},
                    RunCase{"HiddenStart", false, "exit 9", roWait | roHidden, 9},
                    RunCase{"ZeroOnceStartedWithoutWait", false, "exit 7", 0, 0},
                    // Nobody to ask: an elevated caller, or account control off.
                    RunCase{"ElevatedWithoutPrompt", false, "exit 5", roWait | roElevate, 5},
                    // The helper ends with 100 when it got no argument at all.
                    RunCase{"EmptyParametersPassNone", false, "", roWait, 100},
                    RunCase{"MissingFileWithWait", true, "", roWait, -1},
                    RunCase{"MissingFile", true, "exit 7", roElevate, -1}),
    [](const testing::TestParamInfo<RunCase>& row) { return std::string(row.param.name); });

TEST(ShellRun, ParametersReachTheProgramAsItsCommandLineText)
{
    const ScratchFolder folder(L"kelra-args");
    const fs::path out = folder.path() / L"argumentos-ção.txt";
    const std::string parameters = "args \"" + u8(out) + "\" \"a b\" Ação 中";
    // Every argument after the file: three.
    ASSERT_EQ(kelra::ShellRun(HelperPath(), parameters, roWait), 3);
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "a b\nAção\n中\n");
}

// A game folder whose name the ANSI code page may not hold: the programs find themselves and
// start each other there.
TEST(GameFolder, ProgramsRunFromAFolderWithANonAsciiName)
{
    const ScratchFolder root(L"kelra-game");
    const fs::path folder = root.path() / L"Jogos" / L"Vardo2 Ação 中";
    fs::create_directories(folder);
    const fs::path copy = folder / L"platform_helper.exe";
    fs::copy_file(HelperPath(), copy);

    Child where(copy, L"where");
    EXPECT_EQ(where.readLine(), u8(copy));
    EXPECT_EQ(where.wait(), 0u);

    EXPECT_EQ(kelra::ShellRun(copy, "exit 5", roWait), 5);
    EXPECT_EQ(kelra::ShellRun(copy, "exit 6", roWait | roElevate | roHidden), 6);
}

} // namespace
