/*
 * Sends raw request text over one loopback socket and parses the replies. Received bytes collect
 * in a buffer that outlives each read, so several responses can be taken in turn from one
 * connection. Waits are limited to 10 seconds each, so a silent server cannot hang a test.
 */
#pragma once
// One plain HTTP/1.1 connection to a server on loopback, for the server suites: what is sent
// is exactly what the test wrote, so malformed and hostile requests can be tried.

#include <arpa/inet.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kelra::test {

struct Response
{
    // Stays 0 when the connection ends or times out before a complete header block arrives.
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

inline std::string header(const Response& r, const std::string& name)
{
    const auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string() : it->second;
}

class Connection
{
public:
    explicit Connection(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect");
    }
    ~Connection() { ::close(m_fd); }

    void send(const std::string& raw) { ::send(m_fd, raw.data(), raw.size(), MSG_NOSIGNAL); }

    // Each line in `extra` must end with CRLF, as only the blank line closing the headers is added
    // after it.
    Response get(const std::string& target, const std::string& method = "GET",
                 const std::string& extra = "")
    {
        send(method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
        return read(method == "HEAD");
    }

    Response read(bool head = false)
    {
        Response r;
        std::size_t end;
        while ((end = m_buf.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return r;
        const std::string headText = m_buf.substr(0, end);
        m_buf.erase(0, end + 4);
        // In "HTTP/1.1 200 OK" the code starts at offset 9.
        r.status = std::stoi(headText.substr(9, 3));
        std::size_t pos = headText.find("\r\n");
        while (pos != std::string::npos && pos < headText.size()) {
            const auto next = headText.find("\r\n", pos + 2);
            // The last header has no CRLF after it, so `next` is npos; substr then takes the rest
            // and the loop ends.
            const std::string line = headText.substr(pos + 2, next - pos - 2);
            const auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Expects exactly one space after the colon.
            r.headers[name] = line.substr(colon + 2);
            pos = next;
        }
        // A HEAD reply may announce a length but carries no body. Other replies need
        // Content-Length, since stoul throws on an empty string.
        const std::size_t length = head ? 0 : std::stoul(header(r, "content-length"));
        while (m_buf.size() < length)
            if (!fill())
                break;
        // If the stream ended early, this yields the shorter body that did arrive.
        r.body = m_buf.substr(0, length);
        m_buf.erase(0, length);
        return r;
    }

    // True only for an orderly close: pending data, an error or 10 seconds of silence give false.
    bool closedByPeer()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        char c;
        return ::recv(m_fd, &c, 1, 0) == 0;
    }

private:
    bool fill()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        m_buf.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int m_fd = -1;
    std::string m_buf;
};

} // namespace kelra::test
