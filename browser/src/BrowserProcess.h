#pragma once
// The browser's processes, started so that none of them outlives the launcher, and the
// protocol pipe to the browser (the browser reads the protocol on its descriptor 3 and writes
// on its descriptor 4, as --remote-debugging-pipe expects).
//
// POSIX (BrowserProcess_posix.cpp): a small helper process leads a process group of its own,
// starts the browser in that group and then only waits on a pipe from us. When this process
// ends in any way (also SIGKILL), the pipe closes and the helper kills the whole group. The
// browser itself also gets SIGKILL when the helper dies (parent-death signal).
//
// Windows (BrowserProcess_win32.cpp): the same four things: the two pipe ends handed to the
// browser as its C runtime's descriptors 3 and 4, a job object that ends every process of the
// browser with us, a way to wait for the browser's own exit, and the process id.

#include "BrowserUser.h"
#include "ByteStream.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelra::browser {

struct LaunchCommand
{
    std::filesystem::path program;
    std::vector<std::string> args; // args[0] is the program name as passed
    // Who the browser runs as; the helper (or job) stays as we are, so that it can end the
    // browser whoever the browser runs as.
    BrowserUser user;
    std::vector<std::string> env;
};

class BrowserProcess
{
public:
    // Starts the browser. Throws std::runtime_error when the processes cannot be created.
    static std::unique_ptr<BrowserProcess> start(const LaunchCommand& command);
    ~BrowserProcess(); // kill()
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // Our ends of the protocol pipe; the first call takes them, later calls give nothing.
    std::unique_ptr<ByteStream> takeProtocolPipe();
    // The browser's main process id (0 when unknown).
    int browserPid() const;

    // Waits up to timeoutMs for the browser to exit on its own; true when it did.
    bool waitForExit(int timeoutMs);
    // Ends every process of the browser at once, without waiting; callable from any thread
    // while this object lives.
    void killNow();
    // Ends every process of the browser and waits until they are gone. Idempotent.
    void kill();

    struct Native;

private:
    explicit BrowserProcess(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m_native;
};

// True when path names a file this process may run.
bool IsRunnable(const std::filesystem::path& path);

// The failure text when FindBrowser found nothing: where it looked.
std::string BrowserSearchText();

} // namespace kelra::browser
