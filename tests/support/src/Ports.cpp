/*
 * Finds loopback TCP ports for tests and tells when a given process has begun to listen on one.
 * ClosedPort keeps its socket bound without ever listening, so the port stays taken and refuses
 * connections while the object lives. UnboundPort gives the socket up and returns only the number,
 * which another program may take before the caller does. WaitUntilListening polls /proc and
 * compares socket inodes, so it needs no connection to the port.
 */
#include "kelra/test/Ports.h"

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kelra::test {

namespace {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// A loopback socket bound to a port the system picked; -1 when there is none.
int BoundSocket(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// The inodes of the sockets process pid has open.
std::set<std::string> SocketInodes(pid_t pid)
{
    std::set<std::string> inodes;
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        // A socket's link reads like "socket:[12345]": 8 characters stand before the number and
        // one after it, so 14 - 9 leaves the 5 digits.
        if (!linkError && target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

bool HoldsListener(pid_t pid, std::uint16_t port)
{
    const auto inodes = SocketInodes(pid);
    if (inodes.empty())
        return false;
    char hexPort[8];
    // The table writes ports as four upper-case hex digits: 8080 is looked for as ":1F90".
    std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
    // The table lists the IPv4 sockets of the whole network namespace, not just this process's,
    // which is why a line counts only when its inode is in the set.
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const bool onPort = local.size() > 5 && local.substr(local.size() - 5) == hexPort;
        if (onPort && state == "0A" && inodes.count(inode)) // 0A: listening
            return true;
    }
    return false;
}

// Ended, or a zombie not yet reaped by its parent.
bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain ')' or spaces, so the last ')'
    // is the one that ends it; the state letter follows after one space. A process that is gone
    // gives an empty text and counts as ended.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

} // namespace

// BoundSocket fills m_port while m_fd is being initialised, so a default initialiser on m_port
// would need it declared before m_fd.
ClosedPort::ClosedPort() : m_fd(BoundSocket(m_port))
{
    if (m_fd < 0)
        throw std::runtime_error("no loopback port could be bound");
}

ClosedPort::~ClosedPort()
{
    ::close(m_fd);
}

std::string ClosedPort::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::uint16_t UnboundPort()
{
    std::uint16_t port = 0;
    const int fd = BoundSocket(port);
    if (fd < 0)
        throw std::runtime_error("no loopback port could be bound");
    ::close(fd);
    return port;
}

Listening WaitUntilListening(pid_t pid, std::uint16_t port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (HoldsListener(pid, port))
            return Listening::Yes;
        if (Ended(pid))
            return Listening::Ended;
        // Checked after both looks at the process, so even a zero timeout looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return Listening::TimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace kelra::test
