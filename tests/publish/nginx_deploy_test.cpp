// The documented nginx site (deploy/) serving a publication: lists never cached, the "?v="
// stamp ignored, objects cached for good, staging folders, records and listings hidden.
#include "DeployedNginx.h"
#include "PublishFixture.h"
#include "kelra/test/ChildProcess.h"

#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kelra::test::Connection;
using kelra::test::header;
using kelra::test::ReadFile;

class NginxSite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto c = m_fixture.config();
        c.outputFolder = dir() / "out";
        kelra::publish::Publish(c);
        dir().write("out/news/index.html", "<p>news</p>");
        // A publication in progress: never to be served.
        dir().write("out/update/.vardo_2.0.0.1.staging-1/inc/files.ini", "half");
        dir().write("out/update/objects/.incoming-1/1", "half");

        m_nginx = std::make_unique<kelra::test::DeployedNginx>(dir() / "out", dir() / "nginx");
        m_port = m_nginx->port();
    }

    const kelra::test::TempDir& dir() const { return m_fixture.dir; }

    kelra::test::PublishFixture m_fixture;
    std::uint16_t m_port = 0;
    std::unique_ptr<kelra::test::DeployedNginx> m_nginx;
};

TEST_F(NginxSite, ServesThePublicationAsDocumented)
{
    Connection c(m_port);
    const std::string release = "/update/vardo_2.0.0.1/";

    const auto list = c.get(release + "inc/files.ini?v=15122026143000");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body, ReadFile(dir() / "out/update/vardo_2.0.0.1/inc/files.ini"));
    EXPECT_EQ(header(list, "cache-control"), "no-cache");
    EXPECT_EQ(header(list, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(c.get(release + "inc/active.ini?v=1").body, "1");

    // Downloads and the launcher: objects, cached for good.
    const std::map<std::string, std::string> urls = m_fixture.downloads();
    const auto file = c.get(urls.at("readme.txt"));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "hello\n");
    EXPECT_EQ(header(file, "cache-control"), "public, max-age=31536000, immutable");
    const auto archive = c.get(urls.at("pack/top.dat"));
    EXPECT_EQ(archive.status, 200);
    EXPECT_EQ(header(archive, "content-type"), "application/octet-stream");
    EXPECT_EQ(header(archive, "cache-control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(c.get(urls.at("caf\xc3\xa9 x.txt")).body, "accented");
    const auto launcher = c.get(m_fixture.launcherDownload());
    EXPECT_EQ(launcher.body, "launcher v1");
    EXPECT_EQ(header(launcher, "cache-control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(c.get("/news/").body, "<p>news</p>");

    struct Refused
    {
        std::string target;
        int status;
    };
    for (const auto& r : std::vector<Refused>{
             {"/update/.vardo_2.0.0.1.staging-1/inc/files.ini", 404},
             {release, 404}, // no listing
             {"/update/objects/", 404},
             {"/update/objects/.incoming-1/1", 404},
             {"/update/.releases/0000000001.objects", 404},
             {release + "inc/missing.ini", 404},
             {"/", 404},
         }) {
        SCOPED_TRACE(r.target);
        EXPECT_EQ(c.get(r.target).status, r.status);
    }
    EXPECT_EQ(c.get(release + "inc/active.ini", "POST", "Content-Length: 0\r\n").status, 403);
}

} // namespace
