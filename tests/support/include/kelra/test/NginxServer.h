#pragma once
// nginx on a free loopback port, serving a folder, run by the test as the current user with
// its own configuration, pid, log and temp paths; stopped and cleaned up by the destructor.
// Every request is logged to accessLog() as one line: "METHOD /path" status bytes "Range"
// "If-Range" (the query left out, "-" for a header not sent), so a test can see exactly what a
// client fetched.

#include "kelra/test/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kelra::test {

class NginxServer
{
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";

    explicit NginxServer(std::filesystem::path root);
    ~NginxServer();

    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string errorLog() const;
    // Opened for appending by nginx: empty it in place rather than removing it.
    std::filesystem::path accessLog() const { return m_dir / "access.log"; }

private:
    void writeConfig();

    TempDir m_dir;
    std::filesystem::path m_root;
    std::uint16_t m_port = 0;
    struct Process; // the running nginx
    std::unique_ptr<Process> m_process;
};

} // namespace kelra::test
