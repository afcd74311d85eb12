#pragma once
// nginx on a free loopback port, serving a folder, run by the test as the current user with
// its own configuration, pid, log and temp paths; stopped and cleaned up by the destructor.

#include "kelra/test/ChildProcess.h"
#include "kelra/test/TempDir.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelra::test {

class NginxServer
{
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";

    explicit NginxServer(std::filesystem::path root) : m_root(std::move(root))
    {
        // freePort() gives its port back before nginx binds it, so another process can take it in
        // between; each attempt therefore asks for a new port and rewrites the configuration. With
        // up to 15 seconds of waiting per attempt, giving up takes about 75 seconds.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freePort();
            writeConfig();
            // The -e path gives nginx its log before it has read the configuration, so errorLog()
            // can also report a configuration that nginx rejects.
            m_process = std::make_unique<ChildProcess>(std::vector<std::string>{
                kBinary, "-p", m_dir.path().string() + "/", "-c", (m_dir / "nginx.conf").string(),
                "-e", (m_dir / "error.log").string()});
            if (waitUntilListening())
                return;
            m_process.reset();
        }
        throw std::runtime_error("nginx did not start: " + errorLog());
    }

    ~NginxServer()
    {
        // SIGQUIT asks nginx for a graceful shutdown, which finishes open requests first. The wait
        // belongs in this body because m_dir is destroyed right after it, with the other members.
        if (m_process) {
            m_process->kill(SIGQUIT);
            m_process->wait(std::chrono::seconds(10));
        }
    }

    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string errorLog() const
    {
        // Also called while the constructor builds its exception, so a log that cannot be read
        // becomes a placeholder text instead of replacing that error with another.
        try {
            return ReadFile(m_dir / "error.log");
        } catch (...) {
            return "(no error log)";
        }
    }

private:
    static std::uint16_t freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose an unused port; getsockname then writes the chosen one
        // into addr, in network byte order.
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (fd >= 0)
                ::close(fd);
            throw std::runtime_error("no free port");
        }
        ::close(fd);
        return ntohs(addr.sin_port);
    }

    void writeConfig()
    {
        const std::string d = m_dir.path().string();
        // nginx creates the body, proxy and other temp folders itself, but not their parent.
        std::filesystem::create_directories(m_dir / "temp");
        // One process, no change of user: the test's own rights serve its own folder.
        WriteFile(m_dir / "nginx.conf", "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                                        "pid " +
                                            d + "/nginx.pid;\nerror_log " + d +
                                            "/error.log warn;\n"
                                            "events { worker_connections 256; }\n"
                                            "http {\n"
                                            "  access_log off;\n"
                                            "  sendfile on;\n"
                                            "  client_body_temp_path " +
                                            d +
                                            "/temp/body;\n"
                                            "  proxy_temp_path " +
                                            d +
                                            "/temp/proxy;\n"
                                            "  fastcgi_temp_path " +
                                            d +
                                            "/temp/fastcgi;\n"
                                            "  uwsgi_temp_path " +
                                            d +
                                            "/temp/uwsgi;\n"
                                            "  scgi_temp_path " +
                                            d +
                                            "/temp/scgi;\n"
                                            "  default_type application/octet-stream;\n"
                                            "  keepalive_requests 100000;\n"
                                            "  server {\n"
                                            "    listen 127.0.0.1:" +
                                            std::to_string(m_port) +
                                            ";\n"
                                            "    root " +
                                            m_root.string() +
                                            ";\n"
                                            "    location / { }\n"
                                            "  }\n"
                                            "}\n");
    }

    // Looks only at the port, not at the process, so an nginx that exits at once still costs the
    // full wait. The steady clock keeps the deadline unaffected by changes of the system time.
    bool waitUntilListening()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(m_port);
            const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);
            if (ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    TempDir m_dir;
    std::filesystem::path m_root;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace kelra::test
