#include "kelra/test/NginxServer.h"

#include "kelra/test/ChildProcess.h"
#include "kelra/test/Ports.h"

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace kelra::test {

struct NginxServer::Process
{
    explicit Process(std::vector<std::string> argv) : child(std::move(argv)) {}
    ChildProcess child;
};

NginxServer::NginxServer(std::filesystem::path root) : m_root(std::move(root))
{
    // nginx cannot be given port 0 and say which port it took: it is given a port that is
    // free now, and another one when it ends because something else bound that one first.
    // Only nginx itself listening there counts as started, never a connection that another
    // program on the port accepts.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = UnboundPort();
        writeConfig();
        m_process = std::make_unique<Process>(std::vector<std::string>{
            kBinary, "-p", m_dir.path().string() + "/", "-c", (m_dir / "nginx.conf").string(), "-e",
            (m_dir / "error.log").string()});
        const Listening state =
            WaitUntilListening(m_process->child.pid(), m_port, std::chrono::seconds(60));
        if (state == Listening::Yes)
            return;
        m_process.reset();
        if (state == Listening::TimedOut)
            break;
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

} // namespace kelra::test
