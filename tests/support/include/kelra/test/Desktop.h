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

class SessionBus
{
public:
    SessionBus();
    const std::string& address() const { return m_address; }

private:
    std::unique_ptr<ChildProcess> m_daemon;
    std::string m_address;
};

} // namespace kelra::test
