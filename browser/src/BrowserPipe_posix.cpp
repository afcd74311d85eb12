/*
 * Wraps a pair of pipe descriptors as a ByteStream whose waits can be ended from outside. Reads
 * and writes first poll their own descriptor together with the read end of a wake-up pipe, and
 * interrupt() puts a byte into that pipe. The byte is never taken out again, so an interrupt is
 * final: later reads return 0 and later writes of any data return false.
 */
#include "BrowserPipe_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace kelra::browser {

namespace {

// Both directions wait in poll() beside a wake-up pipe, so interrupt() ends a read or a
// write blocked on a browser that stopped reading or writing.
class PipeStream : public ByteStream
{
public:
    PipeStream(int readFd, int writeFd) : m_readFd(readFd), m_writeFd(writeFd)
    {
        // The destructor does not run for an object whose constructor throws, so both descriptors
        // are closed here. errno is saved first because close() may change it.
        if (pipe2(m_wake, O_CLOEXEC) != 0) {
            const int error = errno;
            closeAll();
            throw std::runtime_error(std::string("pipe: ") + std::strerror(error));
        }
    }
    ~PipeStream() override { closeAll(); }
    PipeStream(const PipeStream&) = delete;
    PipeStream& operator=(const PipeStream&) = delete;

    // Returns 0 only at the end of the stream's use: an empty why means interrupted, any other
    // text names the failure.
    std::size_t read(char* buffer, std::size_t size, std::string& why) override
    {
        for (;;) {
            pollfd fds[2] = {{m_readFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                why = std::string("poll: ") + std::strerror(errno);
                return 0;
            }
            // Checked before the data, so an interrupt wins even when the browser has sent more.
            if (fds[1].revents) {
                why.clear();
                return 0;
            }
            // A hang-up also ends the poll; the read then delivers what is left in the pipe and
            // after that returns 0.
            const ssize_t n = ::read(m_readFd, buffer, size);
            if (n > 0)
                return static_cast<std::size_t>(n);
            if (n == 0) {
                why = "the browser closed its protocol pipe";
                return 0;
            }
            if (errno == EINTR || errno == EAGAIN)
                continue;
            why = std::string("reading the protocol pipe: ") + std::strerror(errno);
            return 0;
        }
    }

    bool writeAll(std::string_view bytes) override
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd fds[2] = {{m_writeFd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (fds[1].revents)
                return false;
            const ssize_t n = ::write(m_writeFd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return false; // the reader sees the browser go away and reports it
            }
            // The pipe may take only a part: if 4 of 10 bytes go out, the next round offers the 6
            // bytes from offset 4.
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void interrupt() override
    {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(m_wake[1], &byte, 1);
    }

private:
    void closeAll()
    {
        for (int fd : {m_readFd, m_writeFd, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
    }

    int m_readFd;
    int m_writeFd;
    int m_wake[2] = {-1, -1};
};

} // namespace

std::unique_ptr<ByteStream> MakePipeStream(int readFd, int writeFd)
{
    return std::make_unique<PipeStream>(readFd, writeFd);
}

} // namespace kelra::browser
