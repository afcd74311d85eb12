#include "kelra/test/NginxServer.h"

#include "kelra/test/ChildProcess.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelra::test {

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

std::uint16_t freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("no free port");
    return ntohs(addr.sin_port);
}

} // namespace

struct NginxServer::Process
{
    explicit Process(std::vector<std::string> argv) : child(std::move(argv)) {}
    ChildProcess child;
};

NginxServer::NginxServer(std::filesystem::path root) : m_root(std::move(root))
{
    // The port is free when chosen but may be taken before nginx binds it: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        writeConfig();
        m_process = std::make_unique<Process>(std::vector<std::string>{
            kBinary, "-p", m_dir.path().string() + "/", "-c", (m_dir / "nginx.conf").string(), "-e",
            (m_dir / "error.log").string()});
        if (waitUntilListening())
            return;
        m_process.reset();
    }
    throw std::runtime_error("nginx did not start: " + errorLog());
}

NginxServer::~NginxServer()
{
    if (m_process) {
        m_process->child.kill(SIGQUIT);
        m_process->child.wait(std::chrono::seconds(10));
    }
}

std::string NginxServer::errorLog() const
{
    try {
        return ReadFile(m_dir / "error.log");
    } catch (...) {
        return "(no error log)";
    }
}

void NginxServer::writeConfig()
{
    const std::string d = m_dir.path().string();
    std::filesystem::create_directories(m_dir / "temp");
    std::string temps;
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        temps += std::string("  ") + kind + "_temp_path " + d + "/temp/" + kind + ";\n";
    // One process, no change of user: the test's own rights serve its own folder.
    WriteFile(m_dir / "nginx.conf",
              "daemon off;\nmaster_process off;\nworker_processes 1;\n"
              "pid " + d + "/nginx.pid;\nerror_log " + d + "/error.log warn;\n"
              "events { worker_connections 256; }\n"
              "http {\n"
              "  log_format requests '\"$request_method $uri\" $status $body_bytes_sent "
              "\"$http_range\" \"$http_if_range\"';\n"
              "  access_log " + d + "/access.log requests;\n"
              "  sendfile on;\n" + temps +
              "  default_type application/octet-stream;\n"
              "  keepalive_requests 100000;\n"
              "  server {\n"
              "    listen 127.0.0.1:" + std::to_string(m_port) + ";\n"
              "    root " + m_root.string() + ";\n"
              "    location / { }\n"
              "  }\n"
              "}\n");
}

bool NginxServer::waitUntilListening() const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in addr = loopback(m_port);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace kelra::test
