#pragma once
// The browser's processes. A small helper process is forked first; it leads a process group
// of its own, starts the browser in that group and then only waits on a pipe from us. When
// this process ends in any way (also SIGKILL), the pipe closes and the helper kills the whole
// group, so no browser process outlives the launcher. The browser itself also gets SIGKILL
// when the helper dies (parent-death signal).

#include "BrowserUser.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kelra::browser {

class BrowserProcess
{
public:
    BrowserProcess() = default;
    ~BrowserProcess(); // kill()
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // Starts program with args (args[0] is the program name as passed). The browser reads
    // protocol messages on its fd 3 and writes them on fd 4; our ends are writeFd()/readFd().
    // The browser runs as `user` with the environment `env`; the helper stays as we are, so
    // that it can end the browser whoever the browser runs as.
    // Throws std::runtime_error when the processes cannot be created.
    void start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const BrowserUser& user, const std::vector<std::string>& env);

    int writeFd() const { return m_toBrowser; }
    int readFd() const { return m_fromBrowser; }
    int browserPid() const { return m_browserPid; }
    int groupId() const { return m_helperPid; }

    // Closes our pipe ends to the browser (it sees EOF and quits by itself).
    void closePipes();
    // Waits up to timeoutMs for the browser to exit on its own; true when it did.
    bool waitForExit(int timeoutMs);
    // Ends every process of the group and reaps the helper. Idempotent.
    void kill();

private:
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    int m_control = -1; // the helper's lifeline
    int m_helperPid = 0;
    int m_browserPid = 0;
};

} // namespace kelra::browser
