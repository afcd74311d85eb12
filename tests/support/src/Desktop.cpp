#include "kelra/test/Desktop.h"

#include <stdexcept>

namespace kelra::test {

XvfbDisplay::XvfbDisplay(int width, int height)
{
    // -displayfd: Xvfb picks a free number and writes it once it accepts connections.
    m_server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-nolisten", "tcp", "-noreset"});
    const std::string number = m_server->readLine(std::chrono::seconds(60));
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    m_display = ":" + number;
}

SessionBus::SessionBus()
{
    m_daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
    m_address = m_daemon->readLine(std::chrono::seconds(60));
    if (m_address.empty())
        throw std::runtime_error("dbus-daemon did not start");
}

} // namespace kelra::test
