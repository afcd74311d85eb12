/*
 * Gives a test its own X display and its own D-Bus session bus, each run as a ChildProcess for as
 * long as its object lives. Both constructors block on the first line the server prints, which
 * carries the display number or bus address and also shows that the server is up.
 */
#include "kelra/test/Desktop.h"

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelra::test {

XvfbDisplay::XvfbDisplay(int width, int height)
{
    // -displayfd: Xvfb picks a free number and writes it once it accepts connections.
    m_server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-nolisten", "tcp", "-noreset"});
    // File descriptor 1 is the child's output pipe, so the number arrives here as a line: "99"
    // becomes the display ":99".
    const std::string number = m_server->readLine(std::chrono::seconds(60));
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    m_display = ":" + number;
}

SessionBus::SessionBus()
{
    std::vector<std::string> argv{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                  "--print-address=1"};
    if (::geteuid() == 0) {
        const std::string runtime = "/run/user/0";
        // True only if this call created the folder, so the destructor leaves one that was already
        // there.
        m_madeRuntime = ::mkdir(runtime.c_str(), 0700) == 0;
        // mkdtemp writes the final name over the XXXXXX, so it needs a string it may change.
        std::string folder = runtime + "/kelra-test-bus-XXXXXX";
        if (!::mkdtemp(folder.data()))
            throw std::runtime_error("cannot make a folder for the bus in " + runtime);
        m_folder = folder;
        argv.push_back("--address=unix:path=" + m_folder + "/bus");
    }
    m_daemon = std::make_unique<ChildProcess>(argv);
    m_address = m_daemon->readLine(std::chrono::seconds(60));
    if (m_address.empty())
        throw std::runtime_error("dbus-daemon did not start");
    // The daemon adds its guid; the address a session hands on has none.
    if (!m_folder.empty())
        m_address = "unix:path=" + m_folder + "/bus";
}

SessionBus::~SessionBus()
{
    // The daemon has to be stopped before the folder that holds its socket is removed.
    m_daemon.reset();
    if (m_folder.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
    if (m_madeRuntime)
        std::filesystem::remove("/run/user/0", ec); // only when empty: another may use it
}

} // namespace kelra::test
