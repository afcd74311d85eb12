#pragma once
// Loopback ports for tests (POSIX): one that refuses connections for as long as it is held,
// and whether the server a test started is the one listening on a port.

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace kelra::test {

// A loopback port bound and held without listening: connections to it are refused for as
// long as the object lives, and no other program can take the port meanwhile.
class ClosedPort
{
public:
    ClosedPort(); // throws std::runtime_error when no port can be bound
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(const std::string& path = "") const;

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A loopback port nothing is bound to just now, for a server that cannot be given port 0 and
// tell which one it took. Another program may take it before the server binds it: start the
// server with WaitUntilListening and pick another port when it reports Ended.
std::uint16_t UnboundPort();

enum class Listening { Yes, Ended, TimedOut };

// Waits until process pid holds a socket listening on the port (so the server that answers
// there is the test's own, not another program that took the port first), or has ended (as
// a server does that could not bind its port).
Listening WaitUntilListening(pid_t pid, std::uint16_t port, std::chrono::milliseconds timeout);

} // namespace kelra::test
