// The documented nginx site (deploy/) serving a publication: lists never cached, the "?v="
// stamp ignored, objects cached for good, staging folders, records and listings hidden.
#include "HttpConnection.h"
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

std::uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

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

        // The site exactly as documented, with the test's folder as its root and a loopback
        // port instead of the public listeners.
        const std::string site =
            std::regex_replace(ReadFile(fs::path(KELRA_SOURCE_DIR) / "deploy/kelra2-site.conf"),
                               std::regex("/srv/kelra2"), (dir() / "out").string());
        const std::string sites = ReadFile(fs::path(KELRA_SOURCE_DIR) / "deploy/nginx.conf");
        std::smatch map;
        ASSERT_TRUE(std::regex_search(sites, map, std::regex("\nmap [^]*?\n\\}\n")));
        m_port = freePort();
        const fs::path run = dir() / "nginx";
        fs::create_directories(run);
        dir().write("nginx/nginx.conf",
                    "daemon off;\nmaster_process off;\npid " + (run / "pid").string() +
                        ";\nerror_log " + (run / "error.log").string() +
                        ";\nevents {}\nhttp {\ninclude /etc/nginx/mime.types;\naccess_log " +
                        (run / "access.log").string() + ";\nclient_body_temp_path " +
                        (run / "body").string() + ";\nproxy_temp_path " + (run / "proxy").string() +
                        ";\nfastcgi_temp_path " + (run / "fastcgi").string() +
                        ";\nuwsgi_temp_path " + (run / "uwsgi").string() + ";\nscgi_temp_path " +
                        (run / "scgi").string() + ";\n" + map.str() +
                        "server {\nlisten 127.0.0.1:" + std::to_string(m_port) + ";\n" + site +
                        "\n}\n}\n");
        m_nginx = std::make_unique<kelra::test::ChildProcess>(std::vector<std::string>{
            "/usr/sbin/nginx", "-p", run.string(), "-c", (run / "nginx.conf").string()});
        for (int i = 0; i < 300; ++i) { // up to 30 s on a busy machine
            try {
                Connection probe(m_port);
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        FAIL() << "nginx did not start: " << ReadFile(run / "error.log");
    }

    const kelra::test::TempDir& dir() const { return m_fixture.dir; }

    kelra::test::PublishFixture m_fixture;
    std::uint16_t m_port = 0;
    std::unique_ptr<kelra::test::ChildProcess> m_nginx;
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
