// A caching edge (Varnish, caching whatever nginx's headers allow) between the launcher's
// engine and the operators' nginx site. A release published while a player is half-way through
// an update must not mix: the player ends with one release's files, and a second player is
// served from the edge's cache.
#include "DeployedNginx.h"
#include "GameBuild.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/publish/Publisher.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/KillPoint.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kelra::test::ReadFile;

constexpr const char* kPassword = "Senha-de-demo-17b";
// The player is held as it starts this plain file's download: the files before it in the
// catalogue have arrived, the ones after it have not.
constexpr const char* kHeldDownload = "docs/item0.dat.kelrapart";
const std::set<std::string> kLauncherFiles = {"kelra2launcher", "ZulLauncher", "kelra2.settings",
                                              "kelra2update.err"};

std::map<std::string, std::string> tree(const fs::path& root, bool skipLauncherFiles)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto rel = fs::relative(e.path(), root).generic_string();
        if (!(skipLauncherFiles && kLauncherFiles.count(rel)))
            out[rel] = e.is_directory() ? "/" : ReadFile(e.path());
    }
    return out;
}

// varnishd in the foreground as the current user (no jail), its working folder the test's own,
// its backend nginx; the built-in VCL caches what the backend's headers allow.
class Varnish
{
public:
    Varnish(const fs::path& dir, std::uint16_t backendPort) : m_dir(dir)
    {
        fs::create_directories(dir);
        kelra::test::WriteFile(
            dir / "edge.vcl", "vcl 4.1;\nbackend origin {\n  .host = \"127.0.0.1\";\n  .port = \"" +
                                  std::to_string(backendPort) + "\";\n}\n");
        // varnishd is given a port free now, and another one when it ends because something
        // else bound that port first. Started means varnishd itself listens there.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = kelra::test::UnboundPort();
            m_process = std::make_unique<kelra::test::ChildProcess>(
                std::vector<std::string>{"/usr/sbin/varnishd", "-F", "-j", "none", "-n",
                                         (dir / "work").string(), "-a",
                                         "127.0.0.1:" + std::to_string(m_port), "-f",
                                         (dir / "edge.vcl").string(), "-s", "malloc,64m"},
                std::vector<std::string>{}, (dir / "varnishd.err").string());
            const auto state =
                kelra::test::WaitUntilListening(m_process->pid(), m_port, std::chrono::seconds(60));
            if (state == kelra::test::Listening::Yes)
                return;
            m_process.reset();
            if (state == kelra::test::Listening::TimedOut)
                break;
        }
        throw std::runtime_error("varnishd did not start: " + ReadFile(dir / "varnishd.err"));
    }

    std::uint16_t port() const { return m_port; }

    // The edge's own counters (varnishstat), by name.
    std::map<std::string, std::uint64_t> counters() const
    {
        const auto r = kelra::test::RunProcess(
            {"/usr/bin/varnishstat", "-1", "-n", (m_dir / "work").string()});
        std::map<std::string, std::uint64_t> out;
        std::istringstream in(r.output);
        std::string name;
        std::uint64_t value = 0;
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            if (fields >> name >> value)
                out[name] = value;
        }
        return out;
    }

private:
    fs::path m_dir;
    std::uint16_t m_port = 0;
    std::unique_ptr<kelra::test::ChildProcess> m_process;
};

class EdgeCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kelra::test::WriteGameBuild(m_dir / "game", 6);
        // A large plain file of bytes no archive could shrink, so that the edge's share of the
        // bytes is measured on more than the lists.
        std::string noise(3 << 20, '\0');
        std::uint32_t seed = 7;
        for (char& ch : noise) {
            seed = seed * 1664525u + 1013904223u;
            ch = static_cast<char>(seed >> 24);
        }
        m_dir.write("game/docs/intro.video", noise);
        m_dir.write("launcher/kelra2launcher", "the launcher, build 1");
        m_dir.write("ZulLauncher-image", "the updater image");
        fs::create_directories(m_dir / "www/update");
        m_nginx = std::make_unique<kelra::test::DeployedNginx>(m_dir / "www", m_dir / "nginx");
        m_edge = std::make_unique<Varnish>(m_dir / "varnish", m_nginx->port());
        m_url = "http://127.0.0.1:" + std::to_string(m_edge->port());
    }

    void publish(bool fixedUrls)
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
        c.fixedUrls = fixedUrls;
        kelra::publish::Publish(c);
    }

    // Changes files on both sides of the held one, plain and archived.
    void changeBuild()
    {
        m_dir.write("game/docs/item0.dat", "the held file, second release");
        m_dir.write("game/docs/item3.dat", "a later plain file, second release");
        m_dir.write("game/pack/models/item1.dat", "a later archive, second release");
        m_dir.write("game/readme.txt", "Vardo2 demo build, second release\n");
        m_dir.write("game/bin/start-game.sh", "#!/bin/sh\necho second\n");
    }

    fs::path newInstall(const std::string& name)
    {
        const fs::path install = m_dir / name;
        fs::create_directories(install);
        fs::copy_file(m_dir / "launcher/kelra2launcher", install / "kelra2launcher");
        // One file at a time: the hold stops the whole download sequence.
        m_dir.write(name + "/kelra2.settings", "UpdateBaseUrl = " + m_url + "\nArchivePassword = " +
                                                   kPassword + "\nParallelDownloads = 1\n");
        return install;
    }

    std::vector<std::string> command(const fs::path& install) const
    {
        return {KELRA2UPDATE, "--updater-image", (m_dir / "ZulLauncher-image").string(),
                install.string()};
    }

    std::string log(const fs::path& install) const
    {
        const fs::path f = install / "kelra2update.err";
        return fs::exists(f) ? ReadFile(f) : "";
    }

    // The first player's run: held at kHeldDownload, release 2 published, then let go.
    kelra::test::ProcessResult updateWhileRelease2IsPublished(const fs::path& install,
                                                              bool fixedUrls)
    {
        auto env = kelra::test::detail::PreloadEnv("kelra2update");
        env.push_back(std::string("KELRA_HOLD_AT=") + kHeldDownload);
        env.push_back("KELRA_HOLD_MARK=" + (m_dir / "held").string());
        env.push_back("KELRA_HOLD_RELEASE=" + (m_dir / "go").string());
        kelra::test::ChildProcess player(command(install), env);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!fs::exists(m_dir / "held") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(fs::exists(m_dir / "held")) << "the player never reached " << kHeldDownload;
        changeBuild();
        publish(fixedUrls);
        m_dir.write("go", "");
        return player.wait(std::chrono::seconds(180));
    }

    kelra::test::TempDir m_dir;
    std::unique_ptr<kelra::test::DeployedNginx> m_nginx;
    std::unique_ptr<Varnish> m_edge;
    std::string m_url;
};

TEST_F(EdgeCache, ReleasePublishedMidUpdateNeverMixesAndTheNextPlayerIsServedByTheEdge)
{
    publish(false);
    const auto release1 = tree(m_dir / "game", false);
    const fs::path install = newInstall("install");
    const auto first = updateWhileRelease2IsPublished(install, false);
    const auto release2 = tree(m_dir / "game", false);
    // The lists it read named release 1's objects, which are still where they were.
    EXPECT_EQ(first.exitCode, 0) << first.output << log(install);
    EXPECT_EQ(log(install), "");
    EXPECT_EQ(tree(install, true), release1);

    const auto second = kelra::test::RunProcess(command(install), {}, std::chrono::seconds(180));
    EXPECT_EQ(second.exitCode, 0) << second.output << log(install);
    EXPECT_EQ(tree(install, true), release2);

    // A second player: every object it fetches comes from the edge's cache.
    std::uint64_t objectBytes = 0;
    std::set<std::string> objects;
    for (const auto& line : kelra::SplitLines(
             ReadFile(kelra::publish::ReleaseFolder(m_dir / "www") / "inc/files.ini"))) {
        const std::string url = kelra::ParseCatalogueLine(line).url;
        const std::string path = url.substr(url.find("/update/"));
        objectBytes += fs::file_size(m_dir / "www" / fs::path(path.substr(1)));
        objects.insert(path);
    }
    std::ofstream(m_nginx->accessLog(), std::ios::trunc).close();
    const auto hitsBefore = m_edge->counters()["MAIN.cache_hit"];
    const fs::path other = newInstall("other");
    const auto third = kelra::test::RunProcess(command(other), {}, std::chrono::seconds(180));
    EXPECT_EQ(third.exitCode, 0) << third.output << log(other);
    EXPECT_EQ(tree(other, true), release2);
    // The counters reach shared memory when the edge's workers sum them up: wait for them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::uint64_t hits = 0;
    while ((hits = m_edge->counters()["MAIN.cache_hit"] - hitsBefore) < objects.size() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(hits, objects.size());
    // What the origin sent for objects while the second player updated: the edge's misses.
    std::uint64_t missBytes = 0;
    std::ifstream in(m_nginx->accessLog());
    for (std::string line; std::getline(in, line);) {
        if (line.find("GET /update/objects/") == std::string::npos)
            continue;
        std::istringstream rest(line.substr(line.find("\" ") + 2));
        int status = 0;
        std::uint64_t bytes = 0;
        rest >> status >> bytes;
        missBytes += bytes;
    }
    EXPECT_GT(objectBytes, 1000000u);
    EXPECT_LE(missBytes * 100, objectBytes)
        << missBytes << " of " << objectBytes << " bytes came from the origin";
}

// The layout before objects, behind the same edge: the release published mid-update replaces
// files under URLs the player's lists name, and the player fails a file's CRC or ends with
// both releases' files.
TEST_F(EdgeCache, FixedUrlsMixReleasesPublishedMidUpdate)
{
    publish(true);
    const auto release1 = tree(m_dir / "game", false);
    const fs::path install = newInstall("install");
    const auto first = updateWhileRelease2IsPublished(install, true);
    const auto release2 = tree(m_dir / "game", false);
    const auto installed = tree(install, true);
    const bool oneRelease = first.exitCode == 0 && (installed == release1 || installed == release2);
    EXPECT_FALSE(oneRelease) << "exit " << first.exitCode << "\n" << log(install);
    EXPECT_NE(log(install).find("Houve uma falha na atualiza"), std::string::npos) << log(install);
}

} // namespace
