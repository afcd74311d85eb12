#pragma once
// nginx running the operators' site exactly as documented in deploy/ (its cache headers, its
// hidden paths), with a test folder as its root and a free loopback port instead of the public
// listeners; run as the current user and stopped with its process.
#include "HttpConnection.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/TempDir.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>

namespace kelra::test {

inline std::uint16_t FreeLoopbackPort()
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

// Waits until something accepts connections on the port; false after the deadline.
inline bool WaitUntilListening(std::uint16_t port, std::chrono::seconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        try {
            Connection probe(port);
            return true;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return false;
}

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
        m_port = FreeLoopbackPort();
        fs::create_directories(run);
        WriteFile(run / "nginx.conf",
                  "daemon off;\nmaster_process off;\npid " + (run / "pid").string() +
                      ";\nerror_log " + (run / "error.log").string() +
                      ";\nevents {}\nhttp {\ninclude /etc/nginx/mime.types;\naccess_log " +
                      (run / "access.log").string() + ";\nclient_body_temp_path " +
                      (run / "body").string() + ";\nproxy_temp_path " + (run / "proxy").string() +
                      ";\nfastcgi_temp_path " + (run / "fastcgi").string() + ";\nuwsgi_temp_path " +
                      (run / "uwsgi").string() + ";\nscgi_temp_path " + (run / "scgi").string() +
                      ";\n" + map.str() + "server {\nlisten 127.0.0.1:" + std::to_string(m_port) +
                      ";\n" + site + "\n}\n}\n");
        m_process = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/sbin/nginx", "-p", run.string(), "-c", (run / "nginx.conf").string()});
        if (!WaitUntilListening(m_port, std::chrono::seconds(30)))
            throw std::runtime_error("nginx did not start: " + ReadFile(run / "error.log"));
    }

    std::uint16_t port() const { return m_port; }
    std::filesystem::path accessLog() const { return m_run / "access.log"; }

private:
    std::filesystem::path m_run;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace kelra::test
