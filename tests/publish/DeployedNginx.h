#pragma once
// nginx running the operators' site exactly as documented in deploy/ (its cache headers, its
// hidden paths), with a test folder as its root and a free loopback port instead of the public
// listeners; run as the current user and stopped with its process.
#include "HttpConnection.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/Ports.h"
#include "kelra/test/TempDir.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>

namespace kelra::test {

class DeployedNginx
{
public:
    // `run` holds its configuration, pid and logs (access.log: the default format).
    DeployedNginx(const std::filesystem::path& root, const std::filesystem::path& run) : m_run(run)
    {
        namespace fs = std::filesystem;
        const std::string site =
            std::regex_replace(ReadFile(fs::path(KELRA_SOURCE_DIR) / "deploy/kelra2-site.conf"),
                               std::regex("/srv/kelra2"), root.string());
        const std::string sites = ReadFile(fs::path(KELRA_SOURCE_DIR) / "deploy/nginx.conf");
        std::smatch map;
        if (!std::regex_search(sites, map, std::regex("\nmap [^]*?\n\\}\n")))
            throw std::runtime_error("deploy/nginx.conf: no map of cache headers");
        fs::create_directories(run);
        // nginx cannot be given port 0: a port free now, another one when nginx ends because
        // something else bound it first. Started means nginx itself listens there.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = UnboundPort();
            WriteFile(run / "nginx.conf", configuration(run, map.str(), site));
            m_process = std::make_unique<ChildProcess>(std::vector<std::string>{
                "/usr/sbin/nginx", "-p", run.string(), "-c", (run / "nginx.conf").string()});
            const auto state = WaitUntilListening(m_process->pid(), m_port, std::chrono::seconds(60));
            if (state == Listening::Yes)
                return;
            m_process.reset();
            if (state == Listening::TimedOut)
                break;
        }
        throw std::runtime_error("nginx did not start: " + ReadFile(run / "error.log"));
    }

    std::uint16_t port() const { return m_port; }
    std::filesystem::path accessLog() const { return m_run / "access.log"; }

private:
    std::string configuration(const std::filesystem::path& run, const std::string& map,
                              const std::string& site) const
    {
        return "daemon off;\nmaster_process off;\npid " + (run / "pid").string() +
               ";\nerror_log " + (run / "error.log").string() +
               ";\nevents {}\nhttp {\ninclude /etc/nginx/mime.types;\naccess_log " +
               (run / "access.log").string() + ";\nclient_body_temp_path " +
               (run / "body").string() + ";\nproxy_temp_path " + (run / "proxy").string() +
               ";\nfastcgi_temp_path " + (run / "fastcgi").string() + ";\nuwsgi_temp_path " +
               (run / "uwsgi").string() + ";\nscgi_temp_path " + (run / "scgi").string() + ";\n" +
               map + "server {\nlisten 127.0.0.1:" + std::to_string(m_port) + ";\n" + site +
               "\n}\n}\n";
    }

    std::filesystem::path m_run;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace kelra::test
