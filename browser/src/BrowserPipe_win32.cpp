#include "BrowserPipe_win32.h"

#include <atomic>
#include <stdexcept>
#include <string>

namespace kelra::browser {

namespace {

using win32::Handle;

// One direction's I/O: started overlapped, then waited for beside the interrupt event. An
// interrupted request is cancelled and its end awaited, so the buffer is free on return.
class Overlapped
{
public:
    Overlapped() : m_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (!m_event)
            throw std::runtime_error(win32::LastErrorText("CreateEvent"));
    }

    // Bytes moved (0 with error set on failure; ERROR_OPERATION_ABORTED when interrupted).
    DWORD run(HANDLE pipe, HANDLE interrupt, bool reading, void* buffer, DWORD size, DWORD& error)
    {
        OVERLAPPED ov{};
        ov.hEvent = m_event.get();
        ::ResetEvent(m_event.get());
        DWORD done = 0;
        const BOOL ok = reading ? ::ReadFile(pipe, buffer, size, &done, &ov)
                                : ::WriteFile(pipe, buffer, size, &done, &ov);
        if (!ok && ::GetLastError() != ERROR_IO_PENDING) {
            error = ::GetLastError();
            return 0;
        }
        const HANDLE waits[2] = {m_event.get(), interrupt};
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
            ::CancelIoEx(pipe, &ov);
        if (!::GetOverlappedResult(pipe, &ov, &done, TRUE)) {
            error = ::GetLastError();
            return 0;
        }
        error = 0;
        return done;
    }

private:
    Handle m_event;
};

class PipeStream : public ByteStream
{
public:
    PipeStream(Handle fromBrowser, Handle toBrowser)
        : m_fromBrowser(std::move(fromBrowser)), m_toBrowser(std::move(toBrowser)),
          m_interrupt(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (!m_interrupt)
            throw std::runtime_error(win32::LastErrorText("CreateEvent"));
    }

    std::size_t read(char* buffer, std::size_t size, std::string& why) override
    {
        if (interrupted()) {
            why.clear();
            return 0;
        }
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        DWORD error = 0;
        DWORD n = 0;
        do // a write of no bytes on the other end completes a read with none
            n = m_reads.run(m_fromBrowser.get(), m_interrupt.get(), true, buffer, chunk, error);
        while (n == 0 && error == 0 && !interrupted());
        if (n > 0)
            return n;
        if (interrupted())
            why.clear();
        else if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
            why = "the browser closed its protocol pipe";
        else
            why = "reading the protocol pipe: " + win32::ErrorText(error);
        return 0;
    }

    bool writeAll(std::string_view bytes) override
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (interrupted())
                return false;
            const std::size_t left = bytes.size() - done;
            const DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
            DWORD error = 0;
            const DWORD n = m_writes.run(m_toBrowser.get(), m_interrupt.get(), false,
                                         const_cast<char*>(bytes.data() + done), chunk, error);
            if (n == 0)
                return false; // the reader sees the browser go away and reports it
            done += n;
        }
        return true;
    }

    void interrupt() override { ::SetEvent(m_interrupt.get()); }

private:
    bool interrupted() const { return ::WaitForSingleObject(m_interrupt.get(), 0) == WAIT_OBJECT_0; }

    Handle m_fromBrowser;
    Handle m_toBrowser;
    Handle m_interrupt;
    Overlapped m_reads;
    Overlapped m_writes;
};

// A pipe of our own: one instance, local clients only, under a name nobody else uses.
// ourAccess is PIPE_ACCESS_INBOUND (we read) or PIPE_ACCESS_OUTBOUND (we write); the
// browser's end is opened at once for the other direction.
void makePipe(DWORD ourAccess, Handle& ours, Handle& theirs)
{
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\kelra2-browser-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::GetTickCount64()) + L"-" +
                              std::to_wstring(counter++);
    ours = Handle(::CreateNamedPipeW(name.c_str(),
                                     ourAccess | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                         PIPE_REJECT_REMOTE_CLIENTS,
                                     1, 1 << 16, 1 << 16, 0, nullptr));
    if (!ours)
        throw std::runtime_error(win32::LastErrorText("CreateNamedPipe"));
    const DWORD theirAccess = ourAccess == PIPE_ACCESS_INBOUND ? GENERIC_WRITE : GENERIC_READ;
    // No sharing, no inheritance yet: the start makes the handle inheritable for the one
    // CreateProcess call that hands it over.
    theirs = Handle(::CreateFileW(name.c_str(), theirAccess, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!theirs)
        throw std::runtime_error(win32::LastErrorText("opening the browser's pipe end"));
}

} // namespace

BrowserPipes MakeBrowserPipes()
{
    Handle fromBrowser, browserWrites, toBrowser, browserReads;
    makePipe(PIPE_ACCESS_INBOUND, fromBrowser, browserWrites);
    makePipe(PIPE_ACCESS_OUTBOUND, toBrowser, browserReads);
    BrowserPipes pipes;
    pipes.ours = std::make_unique<PipeStream>(std::move(fromBrowser), std::move(toBrowser));
    pipes.browserReads = std::move(browserReads);
    pipes.browserWrites = std::move(browserWrites);
    return pipes;
}

} // namespace kelra::browser
