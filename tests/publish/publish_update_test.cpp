// The publisher's folder, served by nginx, brings an installation up to date through
// the launcher's own engine (kelra2update): the installed tree equals the game build.
#include "GameBuild.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/publish/Publisher.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/KillPoint.h"
#include "kelra/test/NginxServer.h"
#include "kelra/test/TempDir.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using kelra::test::ReadFile;

constexpr const char* kPassword = "Senha-de-demo-17b";

// The files the launcher keeps beside the game in an installation.
const std::set<std::string> kLauncherFiles = {"kelra2launcher", "ZulLauncher", "kelra2.settings",
                                              "kelra2update.err"};

// Relative path -> content and executable bit ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path& root, bool skipLauncherFiles)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto rel = fs::relative(e.path(), root).generic_string();
        if (skipLauncherFiles && kLauncherFiles.count(rel))
            continue;
        if (e.is_directory()) {
            out[rel] = "/";
        } else {
            const bool exec = (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
            out[rel] = (exec ? "x:" : "-:") + ReadFile(e.path());
        }
    }
    return out;
}

std::vector<std::string> fileRequests(const fs::path& log)
{
    std::vector<std::string> out;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find("/update/objects/") != std::string::npos)
            out.push_back(line.substr(line.find('"') + 1));
    std::sort(out.begin(), out.end());
    return out;
}

class PublishServeUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelra::test::WriteGameBuild(m_dir / "game", 12);
        m_dir.write("launcher/kelra2launcher", "the launcher, build 1");
        m_dir.write("ZulLauncher-image", "the updater image");
        fs::create_directories(m_dir / "www");
        m_server = std::make_unique<kelra::test::NginxServer>(m_dir / "www");
        m_url = m_server->baseUrl();

        fs::create_directories(m_dir / "install");
        fs::copy_file(m_dir / "launcher/kelra2launcher", m_dir / "install/kelra2launcher");
        m_dir.write("install/kelra2.settings",
                    "UpdateBaseUrl = " + m_url + "\nArchivePassword = " + kPassword + "\n");
    }

    kelra::publish::PublishReport publish()
    {
        kelra::publish::PublishConfig c;
        c.gameFolder = m_dir / "game";
        c.outputFolder = m_dir / "www";
        c.baseUrl = m_url;
        c.archivePassword = kPassword;
        c.packFolders = {"data", "pack"};
        c.launcherExecutable = m_dir / "launcher/kelra2launcher";
        c.lastVersion = "2001";
        c.currentVersion = "2.0.0.1";
        return kelra::publish::Publish(c);
    }

    kelra::test::ProcessResult update(std::vector<std::string> env = {})
    {
        std::ofstream(m_server->accessLog(), std::ios::trunc).close();
        return kelra::test::RunProcess({KELRA2UPDATE, "--updater-image",
                                        (m_dir / "ZulLauncher-image").string(),
                                        (m_dir / "install").string()},
                                       std::move(env), std::chrono::seconds(240));
    }

    kelra::test::TempDir m_dir;
    std::unique_ptr<kelra::test::NginxServer> m_server;
    std::string m_url;
};

TEST_F(PublishServeUpdate, EmptyInstallationEndsEqualToTheBuildAndLaterRunsFetchOnlyChanges)
{
    publish();
    auto r = update();
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(tree(m_dir / "install", true), tree(m_dir / "game", false));
    EXPECT_EQ(fileRequests(m_server->accessLog()).size(), 12u * 5 + 5);

    // A second release: two changed files, one new one (in plain, packed and "pack" folders).
    m_dir.write("game/readme.txt", "Vardo2 demo build, second release\n");
    m_dir.write("game/data/maps/item3.dat", "new map");
    m_dir.write("game/pack/models/item7.dat", "new model");
    m_dir.write("game/docs/new.txt", "added");
    const auto second = publish();
    EXPECT_EQ(second.written, 4);
    r = update();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(tree(m_dir / "install", true), tree(m_dir / "game", false));
    // Exactly the new objects of the four, under the URLs the new files.ini names.
    std::vector<std::string> expected;
    for (const auto& line : kelra::SplitLines(ReadFile(
             kelra::publish::ReleaseFolder(m_dir / "www") / "inc/files.ini"))) {
        const auto e = kelra::ParseCatalogueLine(line);
        if (std::set<std::string>{"data/maps/item3.dat", "docs/new.txt", "pack/models/item7.dat",
                                  "readme.txt"}
                .count(e.local))
            expected.push_back("GET " + e.url.substr(e.url.find("/update/")) + "\" 200 ");
    }
    ASSERT_EQ(expected.size(), 4u);
    std::sort(expected.begin(), expected.end());
    const auto requests = fileRequests(m_server->accessLog());
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(requests[i].starts_with(expected[i])) << requests[i];

    // Nothing changed: nothing is fetched but the lists.
    r = update();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fileRequests(m_server->accessLog()).empty());
}

// A file damaged on the player's machine is fetched again, and only that one.
TEST_F(PublishServeUpdate, DamagedFileIsRepaired)
{
    publish();
    ASSERT_EQ(update().exitCode, 0);
    m_dir.write("install/pack/textures/item2.dat", "damaged");
    fs::remove(m_dir / "install/docs/caf\xc3\xa9 menu.txt");
    const auto r = update();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(tree(m_dir / "install", true), tree(m_dir / "game", false));
    EXPECT_EQ(fileRequests(m_server->accessLog()).size(), 2u);
}

// An update run killed right after each change it makes to the installation, a stand-in for a
// power cut (updater_crash_tests says what a kill shows and what it cannot). Whatever a kill
// leaves, a half-written game file, a download beside its target, an archive not yet unpacked
// or unpacked but not yet removed, the next run completes and the installation equals the
// build.
TEST_F(PublishServeUpdate, RunKilledAfterAnyChangeIsCompletedByTheNext)
{
    fs::remove_all(m_dir / "game");
    kelra::test::WriteGameBuild(m_dir / "game", 1);
    publish();
    const fs::path install = m_dir / "install";
    const auto fresh = [&] {
        fs::remove_all(install);
        fs::create_directories(install);
        fs::copy_file(m_dir / "launcher/kelra2launcher", install / "kelra2launcher");
        m_dir.write("install/kelra2.settings",
                    "UpdateBaseUrl = " + m_url + "\nArchivePassword = " + kPassword + "\n");
    };
    std::string kills;
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 2000) << "the run never went to its end";
        SCOPED_TRACE("change " + std::to_string(n));
        fresh();
        const fs::path mark = m_dir / ("kill-" + std::to_string(n));
        auto r = update(kelra::test::KillPointEnv("kelra2update", n, mark));
        if (!fs::exists(mark)) {
            ASSERT_EQ(r.exitCode, 0) << r.output; // fewer changes than n: a whole run
            EXPECT_EQ(tree(install, true), tree(m_dir / "game", false));
            break;
        }
        kills += ReadFile(mark);
        ASSERT_EQ(r.signal, SIGKILL);
        if (fs::exists(install / "ZulLauncher")) {
            EXPECT_EQ(ReadFile(install / "ZulLauncher"), "the updater image");
        }
        r = update();
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto installed = tree(install, true);
        const auto built = tree(m_dir / "game", false);
        if (installed != built) {
            std::string names;
            for (const auto& [name, content] : installed)
                if (!built.count(name) || built.at(name) != content)
                    names += "  " + name + "\n";
            for (const auto& [name, content] : built)
                if (!installed.count(name))
                    names += "  missing: " + name + "\n";
            FAIL() << "the installation differs from the build:\n" << names << "killed after:\n"
                   << kills;
        }
        EXPECT_EQ(ReadFile(install / "ZulLauncher"), "the updater image");
        EXPECT_EQ(ReadFile(install / "kelra2launcher"), "the launcher, build 1");
    }
    std::cout << std::count(kills.begin(), kills.end(), '\n') << " kills:\n" << kills;
    // The kills fell on every kind of change: a download written and renamed into place, an
    // archive written, unpacked and removed.
    for (const char* step : {R"(write \S+\.kelrapart)", R"(rename \S+\.kelrapart \S+)",
                             R"(write \S+\.zuldata)", R"(unlink \S+\.zuldata)"})
        EXPECT_TRUE(std::regex_search(kills, std::regex(step))) << step << "\n" << kills;
}

} // namespace
