/*
 * Moves the bytes of one HTTP connection over a blocking socket. ReadRequest turns received text
 * into a RecordedRequest; SendBody writes the first part of a response's body, and Drip can
 * continue from that offset byte by byte. WaitUntilClosed holds a connection open without
 * answering. None of them closes the socket: they report failure or return, and the caller ends
 * the connection.
 */
#include "HttpText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The test server's side of one connection: reading a request, writing a body, and the faults
// that happen while a body is written.

namespace kelra::test::detail {

namespace {

// Closes the file on each way out of SendBody.
struct FileDescriptor
{
    int fd;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// Loops because send may take only part of the data. MSG_NOSIGNAL makes a departed peer show up as
// false here and not as a SIGPIPE that ends the process.
bool SendAll(int fd, const char* data, std::size_t size, int flags)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | flags);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The buffer belongs to the connection and must be passed in again for its next request: one recv
// may bring the start of that request along with this one.
bool ReadRequest(int fd, std::string& buffer, RecordedRequest& request)
{
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        // Gives up on a head that has grown past 1 MiB without its closing blank line.
        if (buffer.size() > 1 << 20)
            return false;
        char chunk[8192];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // The head excludes the final "\r\n\r\n", so its last line has no line end, and the header
    // loop below stops when find returns npos.
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);

    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives the method "GET", the
    // target "/a?x=1", the version "HTTP/1.1" and the path "/a". With a single space both searches
    // find the same one, and the line is refused.
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return false;
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = requestLine.substr(sp2 + 1);
    request.path = request.target.substr(0, request.target.find('?'));

    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        // A line without a colon is skipped and does not fail the request.
        if (colon == std::string::npos)
            continue;
        request.headers.emplace_back(line.substr(0, colon), TrimSpaces(line.substr(colon + 1)));
    }

    // A request body (not expected from the clients under test) is read and dropped.
    if (auto length = request.header("Content-Length")) {
        std::size_t remaining = std::stoul(*length);
        // Part of the body may already have arrived with the head. Bytes beyond it stay in the
        // buffer as the start of the next request.
        while (buffer.size() < remaining) {
            char chunk[8192];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        buffer.erase(0, remaining);
    }
    return true;
}

// Sends the first limit bytes of the body. The limit must not exceed bodySize(), because the
// in-memory case reads that many bytes from the string unchecked. The sources are tried in the
// same order as in bodySize(), so that the announced size and the data belong together.
bool SendBody(int fd, const HttpResponse& response, std::int64_t limit)
{
    if (response.generatedSize >= 0) {
        std::vector<char> chunk(64 * 1024);
        for (std::int64_t offset = 0; offset < limit;) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(limit - offset, static_cast<std::int64_t>(chunk.size())));
            // Bytes depend on their offset in the whole body, so the chunk size does not show. A
            // limit of 150000 goes out as 65536, 65536 and 18928 bytes.
            for (std::size_t i = 0; i < n; ++i)
                chunk[i] = GeneratedByte(offset + static_cast<std::int64_t>(i));
            if (!SendAll(fd, chunk.data(), n))
                return false;
            offset += static_cast<std::int64_t>(n);
        }
        return true;
    }
    if (!response.file.empty()) {
        // Straight from the page cache to the socket: the benchmarks serve many files through
        // this server, and it must not be what bounds them.
        const FileDescriptor in{::open(response.file.c_str(), O_RDONLY | O_CLOEXEC)};
        if (in.fd < 0)
            return false;
        off_t offset = 0;
        while (offset < limit) {
            const ssize_t n =
                ::sendfile(fd, in.fd, &offset, static_cast<std::size_t>(limit - offset));
            if (n < 0 && errno == EINTR)
                continue;
            // sendfile returns 0 at the end of the file. If the file became shorter after its size
            // was taken, this ends the loop.
            if (n <= 0)
                return false;
        }
        return true;
    }
    return SendAll(fd, response.body.data(), static_cast<std::size_t>(limit));
}

// Sends the bytes from offset from up to size, one per dripInterval. With from 10 and size 13 it
// sends offsets 10, 11 and 12, each after a wait.
void Drip(int fd, const HttpResponse& response, std::int64_t from, std::int64_t size,
          const std::atomic<bool>& stopping)
{
    std::ifstream file;
    if (!response.file.empty())
        file.open(response.file, std::ios::binary);
    for (std::int64_t offset = from; offset < size && !stopping; ++offset) {
        // The wait ends early when the client closes or the server shuts the socket down.
        pollfd peer{fd, POLLIN | POLLRDHUP, 0};
        // Zero means the interval passed undisturbed. Data from the client counts as an event too
        // and ends the drip.
        if (::poll(&peer, 1, static_cast<int>(response.dripInterval.count())) != 0)
            return;
        char byte = 0;
        if (response.generatedSize >= 0) {
            byte = GeneratedByte(offset);
        } else if (file.is_open()) {
            file.seekg(offset);
            file.get(byte);
        } else {
            byte = response.body[static_cast<std::size_t>(offset)];
        }
        if (!SendAll(fd, &byte, 1))
            return;
    }
}

// Received data is thrown away; only a close, an error or the server's shutdown of the socket ends
// the wait.
void WaitUntilClosed(int fd)
{
    char sink[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

} // namespace kelra::test::detail
