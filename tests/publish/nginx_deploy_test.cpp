// The documented nginx site (deploy/) serving a publication: lists never cached, the "?v="
// stamp ignored, files revalidated, staging folders and listings hidden.
#include "HttpConnection.h"
#include "PublishFixture.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/Ports.h"

#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kelra::test::Connection;
using kelra::test::header;
using kelra::test::ReadFile;

// Each test gets its own publication and its own nginx. Members are destroyed in reverse order, so
// m_nginx goes before m_fixture, which holds the folder nginx was started on.
class NginxSite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto c = m_fixture.config();
        // The publication goes into the folder that takes the place of /srv/kelra2 in the site's
        // text below, so nginx serves exactly what Publish wrote.
        c.outputFolder = dir() / "srv";
        kelra::publish::Publish(c);
        // A page outside update/: it shows that a folder with an index file is served while one
        // without is refused.
        dir().write("srv/news/index.html", "<p>news</p>");
        // A publication in progress: never to be served.
        dir().write("srv/update/.vardo_2.0.0.1.staging-1/inc/files.ini", "half");

        // The site exactly as documented, with the test's folder as its root and a loopback
        // port instead of the public listeners.
        const std::string site =
            std::regex_replace(ReadFile(fs::path(KELRA_SOURCE_DIR) / "deploy/kelra2-site.conf"),
                               std::regex("/srv/kelra2"), (dir() / "srv").string());
        // The map block lives in the main configuration, not in the site file. nginx takes map
        // only at http level, so it is lifted out here and placed before the server block.
        const std::string sites = ReadFile(fs::path(KELRA_SOURCE_DIR) / "deploy/nginx.conf");
        std::smatch map;
        // [^] matches any character, line breaks included, and the lazy *? stops at the first
        // closing brace that stands alone on its line. A failed ASSERT here ends SetUp, and gtest
        // then skips the test body.
        ASSERT_TRUE(std::regex_search(sites, map, std::regex("\nmap [^]*?\n\\}\n")));
        const fs::path run = dir() / "nginx";
        fs::create_directories(run);
        // nginx cannot be given port 0: a port free now, another one when nginx ends because
        // something else bound it first. Started means nginx itself listens there.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = kelra::test::UnboundPort();
            // Written anew on each attempt because the port changes. With daemon and
            // master_process off, nginx stays one foreground process, so the child's pid is the
            // one that listens. Logs, pid and temporary folders all point into the test's folder
            // instead of nginx's built-in paths.
            dir().write(
                "nginx/nginx.conf",
                "daemon off;\nmaster_process off;\npid " + (run / "pid").string() +
                    ";\nerror_log " + (run / "error.log").string() +
                    ";\nevents {}\nhttp {\ninclude /etc/nginx/mime.types;\naccess_log " +
                    (run / "access.log").string() + ";\nclient_body_temp_path " +
                    (run / "body").string() + ";\nproxy_temp_path " + (run / "proxy").string() +
                    ";\nfastcgi_temp_path " + (run / "fastcgi").string() + ";\nuwsgi_temp_path " +
                    (run / "uwsgi").string() + ";\nscgi_temp_path " + (run / "scgi").string() +
                    ";\n" + map.str() + "server {\nlisten 127.0.0.1:" + std::to_string(m_port) +
                    ";\n" + site + "\n}\n}\n");
            m_nginx = std::make_unique<kelra::test::ChildProcess>(std::vector<std::string>{
                "/usr/sbin/nginx", "-p", run.string(), "-c", (run / "nginx.conf").string()});
            const auto state =
                kelra::test::WaitUntilListening(m_nginx->pid(), m_port, std::chrono::seconds(60));
            if (state == kelra::test::Listening::Yes)
                return;
            m_nginx.reset();
            // A timeout is not a lost port, so another port would not help: leave the loop and
            // fail with nginx's error log. Other outcomes go round again.
            if (state == kelra::test::Listening::TimedOut)
                break;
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
    EXPECT_EQ(list.body, ReadFile(dir() / "srv/update/vardo_2.0.0.1/inc/files.ini"));
    EXPECT_EQ(header(list, "cache-control"), "no-cache");
    EXPECT_EQ(header(list, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(c.get(release + "inc/active.ini?v=1").body, "1");

    const auto file = c.get(release + "files/readme.txt");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "hello\n");
    EXPECT_EQ(header(file, "cache-control"), "public, max-age=300, must-revalidate");
    const auto archive = c.get(release + "files/pack/top.dat.zul");
    EXPECT_EQ(archive.status, 200);
    EXPECT_EQ(header(archive, "content-type"), "application/octet-stream");
    // %C3%A9 is the UTF-8 form of the accented letter and %20 a space, so nginx must decode the
    // path to find the file.
    EXPECT_EQ(c.get(release + "files/caf%C3%A9%20x.txt").body, "accented");
    EXPECT_EQ(c.get(release + "launcher/kelra2launcher").body, "launcher v1");
    EXPECT_EQ(c.get("/news/").body, "<p>news</p>");

    struct Refused
    {
        std::string target;
        int status;
    };
    // A folder without an index file answers 404, the same as a missing file, so a reply does not
    // tell whether the folder exists.
    for (const auto& r : std::vector<Refused>{
             {"/update/.vardo_2.0.0.1.staging-1/inc/files.ini", 404},
             {release, 404}, // no listing
             {release + "files/", 404},
             {release + "inc/missing.ini", 404},
             {"/", 404},
         }) {
        SCOPED_TRACE(r.target);
        EXPECT_EQ(c.get(r.target).status, r.status);
    }
    // The same file answered a GET above, so the 403 comes from the method and not from the path.
    EXPECT_EQ(c.get(release + "inc/active.ini", "POST", "Content-Length: 0\r\n").status, 403);
}

} // namespace
