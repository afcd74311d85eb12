// The runtime files beside the launcher: written when missing, in table order, never rewritten.
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <kelra/browser/BrowserRuntime.h>
#include <kelra/test/TempDir.h>

namespace kelra::browser {
namespace {

namespace fs = std::filesystem;
using kelra::test::ReadFile;
using kelra::test::TempDir;

// Checks the table from BrowserRuntimeFiles, which pairs a target path with the bytes to write,
// and DeployBrowserRuntime, which puts those files below a folder. The deploying tests work in
// temporary folders and start no browser. contentOf copies the bytes by their length, so table
// entries can be compared with files read back as strings.
std::string contentOf(const RuntimeFile& f)
{
    return {reinterpret_cast<const char*>(f.content.data()), f.content.size()};
}

TEST(BrowserRuntimeTest, TableCarriesTheScriptAndTheProfileFiles)
{
    const auto& files = BrowserRuntimeFiles();
    std::vector<std::string> targets;
    for (const auto& f : files)
        targets.push_back(f.target);
    // Comparing whole lists fixes the order too; the indexes below and the last test depend on it.
    EXPECT_EQ(targets, (std::vector<std::string>{"launcher/cursor.js", "launcher/profile/First Run",
                                                 "launcher/profile/Default/Preferences"}));
    EXPECT_THAT(contentOf(files[0]), ::testing::HasSubstr("__kelraCursor"));
    EXPECT_THAT(contentOf(files[2]), ::testing::HasSubstr("\"translate\""));
}

TEST(BrowserRuntimeTest, WritesMissingFilesOnlyAndNeverRewrites)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> before; // files present before
    };
    const Case cases[] = {
        {"first start", {}},
        {"one file deleted",
         {{"launcher/cursor.js", "changed by hand"}, {"launcher/profile/First Run", ""}}},
        {"empty file stays empty", {{"launcher/profile/Default/Preferences", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [rel, content] : c.before)
            dir.write(rel, content);
        kelra::DeployBrowserRuntime(dir.path());
        for (const auto& f : BrowserRuntimeFiles()) {
            // A file present before must keep its content, even when that is empty; the others
            // must match the table. With one file deleted, cursor.js stays "changed by hand" and
            // only Preferences is written.
            auto given = std::find_if(c.before.begin(), c.before.end(),
                                      [&](const auto& b) { return b.first == f.target; });
            std::string expected = given != c.before.end() ? given->second : contentOf(f);
            EXPECT_EQ(ReadFile(dir / f.target), expected) << f.target;
        }
        // A second start finds everything and changes nothing.
        auto snapshot = dir.snapshot();
        kelra::DeployBrowserRuntime(dir.path());
        EXPECT_EQ(dir.snapshot(), snapshot);
    }
}

TEST(BrowserRuntimeTest, AFileThatCannotBeWrittenStopsWithItsNameAndKeepsEarlierFiles)
{
    TempDir dir;
    // A plain file where the profile folder belongs: its files cannot be written.
    dir.write("launcher/profile", "not a folder");
    try {
        kelra::DeployBrowserRuntime(dir.path());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // First Run is the first target under launcher/profile, so it is the one that fails.
        EXPECT_THAT(e.what(), ::testing::HasSubstr("First Run"));
    }
    EXPECT_TRUE(fs::exists(dir / "launcher/cursor.js")) << "files before the failing one stay";
    // exists() returns false, without an error, for a path that leads through a plain file.
    EXPECT_FALSE(fs::exists(dir / "launcher/profile/Default"));
}

} // namespace
} // namespace kelra::browser
