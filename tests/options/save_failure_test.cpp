// A save that fails part-way must leave the game configuration file as it was: never empty,
// never half-written. The failures are real ones, made in a forked child so the limits and
// the dropped rights do not reach the test process.
#include "kelra/options/OptionsModel.h"
#include "kelra/options/ProfileFile.h"
#include "kelra/test/TempDir.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelra::options;

namespace {

constexpr ScreenSize kFullHd{1920, 1080};
const std::vector<ScreenSize> kModes = {{1920, 1080}, {1280, 720}};
constexpr uid_t kNobody = 65534;

// Runs `body` in a child process; returns its exit status (or -1 when it did not exit).
int runInChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 100;
        try {
            rc = body();
        } catch (...) {
            rc = 101;
        }
        ::_exit(rc);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives up root in the child so permissions apply; without root they apply anyway.
bool dropRights()
{
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// A loaded model whose choices differ from what the files hold.
OptionsModel changedModel(const LauncherConfig& config)
{
    OptionsModel model;
    model.FillResolutions(kModes);
    model.LoadOptions(config);
    model.ResolutionsSelect(1);
    model.controls().softwareCursor = true;
    model.setBgmPosition(2);
    return model;
}

} // namespace

TEST(OptionsSaveFailure, FileSizeLimitLeavesTheOldGameConfigIntact)
{
    kelra::test::TempDir dir;
    const LauncherConfig config(dir.path(), kFullHd);
    OptionsModel model = changedModel(config);
    const std::string oldCfg = dir.read("kelra2.cfg");

    // The launcher settings (about 200 bytes) fit under the limit, the saved game
    // configuration (about 370 bytes) does not.
    const int rc = runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{300, 300};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        return model.SaveOptions(config) ? 0 : 1;
    });
    ASSERT_EQ(rc, 1) << "the save must fail and say so";
    EXPECT_EQ(dir.read("kelra2.cfg"), oldCfg);
    const std::string dat = dir.read("kelra2.dat");
    EXPECT_EQ(profileGetString(dat, "LauncherConfig", "WIDTH"), "1280");
    EXPECT_EQ(profileGetString(dat, "LauncherConfig", "MUSIC_VOLUME"), "2");
    EXPECT_EQ(dir.snapshot().size(), 2u) << "the temporary file is removed";

    // Without the limit the same save goes through.
    ASSERT_TRUE(model.SaveOptions(config));
    EXPECT_NE(dir.read("kelra2.cfg").find("WIDTH              1280\r\n"), std::string::npos);
}

TEST(OptionsSaveFailure, LimitBelowTheSettingsFileKeepsBothFiles)
{
    kelra::test::TempDir dir;
    const LauncherConfig config(dir.path(), kFullHd);
    OptionsModel model = changedModel(config);
    const auto before = dir.snapshot();
    const int rc = runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        return model.SaveOptions(config) ? 0 : 1;
    });
    ASSERT_EQ(rc, 1);
    EXPECT_EQ(dir.snapshot(), before);
}

TEST(OptionsSaveFailure, UnwritableFolderLeavesBothFilesIntact)
{
    kelra::test::TempDir dir;
    const LauncherConfig config(dir.path(), kFullHd);
    OptionsModel model = changedModel(config);
    const auto before = dir.snapshot();
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const int rc = runInChild([&] {
        if (!dropRights())
            return 2;
        return model.SaveOptions(config) ? 0 : 1;
    });
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(rc, 1);
    EXPECT_EQ(dir.snapshot(), before);
}

TEST(OptionsSaveFailure, ReadOnlyGameConfigIsNotReplaced)
{
    kelra::test::TempDir dir;
    const LauncherConfig config(dir.path(), kFullHd);
    OptionsModel model = changedModel(config);
    const std::string oldCfg = dir.read("kelra2.cfg");
    // The folder and the settings file are writable for everyone; only the game
    // configuration is marked read-only.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "kelra2.dat").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir / "kelra2.cfg").c_str(), 0444), 0);
    const int rc = runInChild([&] {
        if (!dropRights())
            return 2;
        return model.SaveOptions(config) ? 0 : 1;
    });
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(rc, 1);
    EXPECT_EQ(dir.read("kelra2.cfg"), oldCfg);
    EXPECT_EQ(dir.snapshot().size(), 2u);
}

TEST(OptionsSaveFailure, ReplacedFilesKeepTheirPermissionsAndLinks)
{
    kelra::test::TempDir dir;
    const LauncherConfig config(dir.path(), kFullHd);
    OptionsModel model = changedModel(config);
    ASSERT_EQ(::chmod((dir / "kelra2.cfg").c_str(), 0640), 0);
    // The settings file is a link to a shared copy elsewhere.
    std::filesystem::create_directory(dir / "shared");
    std::filesystem::rename(dir / "kelra2.dat", dir / "shared" / "kelra2.dat");
    std::filesystem::create_symlink("shared/kelra2.dat", dir / "kelra2.dat");

    ASSERT_TRUE(model.SaveOptions(config));
    struct stat st
    {
    };
    ASSERT_EQ(::stat((dir / "kelra2.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "kelra2.dat"));
    EXPECT_EQ(profileGetString(dir.read("shared/kelra2.dat"), "LauncherConfig", "WIDTH"), "1280");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}
