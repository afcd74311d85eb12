#pragma once
// Private desktop services for tests: an Xvfb display and a D-Bus session bus, each started by
// the test and ended with it. Neither touches the environment; callers pass display() or
// address() where they need them.

#include "kelra/test/ChildProcess.h"

#include <memory>
#include <string>

namespace kelra::test {

class XvfbDisplay
{
public:
    // Starts Xvfb on a free display number with one screen of the given size.
    explicit XvfbDisplay(int width = 1280, int height = 1024);
    const std::string& display() const { return m_display; } // ":N"

private:
    std::unique_ptr<ChildProcess> m_server;
    std::string m_display;
};

// As root its socket lies in a folder of its own in root's runtime folder (/run/user/0, made
// for the bus when missing and removed with it), the only place a root process takes a session
// bus from.
class SessionBus
{
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    const std::string& address() const { return m_address; }

private:
    std::unique_ptr<ChildProcess> m_daemon;
    std::string m_address;
    std::string m_folder;       // the socket's folder, when this bus made one
    bool m_madeRuntime = false; // /run/user/0 was made for it
};

} // namespace kelra::test
