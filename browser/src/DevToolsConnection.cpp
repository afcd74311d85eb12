#include "DevToolsConnection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kelra::browser {

namespace {

// KELRA_BROWSER_TRACE=1 prints every message (shortened) to stderr: the quickest way to see
// what a browser version does differently.
bool tracing()
{
    static const bool on = [] {
        const char* v = std::getenv("KELRA_BROWSER_TRACE");
        return v && *v && *v != '0';
    }();
    return on;
}

void trace(const char* direction, const std::string& text)
{
    std::fprintf(stderr, "[devtools %s] %.300s\n", direction, text.c_str());
}

} // namespace

DevToolsConnection::DevToolsConnection(int writeFd, int readFd, EventHandler onEvent,
                                       ClosedHandler onClosed)
    : m_writeFd(writeFd), m_readFd(readFd), m_onEvent(std::move(onEvent)),
      m_onClosed(std::move(onClosed))
{
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    m_reader = std::thread([this] { readerLoop(); });
    m_writer = std::thread([this] { writerLoop(); });
}

DevToolsConnection::~DevToolsConnection()
{
    stop();
    close(m_wake[0]);
    close(m_wake[1]);
}

void DevToolsConnection::send(const std::string& method, Json params, const std::string& sessionId,
                              Reply reply)
{
    std::unique_lock lock(m_mutex);
    if (m_closed || m_stopping)
        return; // never calls reply from here: callers may hold their own locks

    std::int64_t id = m_nextId++;
    Json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty())
        message["sessionId"] = sessionId;
    if (reply)
        m_pending.emplace(id, std::move(reply));
    std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (tracing())
        trace("->", text);
    text.push_back('\0');
    m_outbox.push_back(std::move(text));
    m_cv.notify_all();
}

void DevToolsConnection::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_reader.joinable() && !m_writer.joinable())
            return;
        m_stopping = true;
        m_cv.notify_all();
    }
    char byte = 1;
    [[maybe_unused]] auto n = write(m_wake[1], &byte, 1);
    if (m_writer.joinable() && m_writer.get_id() != std::this_thread::get_id())
        m_writer.join();
    if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id())
        m_reader.join();
    failPending();
}

void DevToolsConnection::failPending()
{
    std::map<std::int64_t, Reply> pending;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        pending.swap(m_pending);
    }
    for (auto& [id, reply] : pending)
        reply(Json(), Json{{"message", "closed"}});
}

void DevToolsConnection::writerLoop()
{
    for (;;) {
        std::string text;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_stopping || m_closed || !m_outbox.empty(); });
            if (m_stopping || m_closed)
                return;
            text = std::move(m_outbox.front());
            m_outbox.pop_front();
        }
        std::size_t done = 0;
        while (done < text.size()) {
            pollfd fds[2] = {{m_writeFd, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            ssize_t n = write(m_writeFd, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return; // the reader sees the browser go away and reports it
            }
            done += static_cast<std::size_t>(n);
        }
    }
}

void DevToolsConnection::readerLoop()
{
    std::string buffer;
    std::string why;
    char chunk[1 << 16];
    for (;;) {
        pollfd fds[2] = {{m_readFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            why = std::string("poll: ") + std::strerror(errno);
            break;
        }
        if (fds[1].revents) {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        if (!fds[0].revents)
            continue;
        ssize_t n = read(m_readFd, chunk, sizeof chunk);
        if (n == 0) {
            why = "the browser closed its protocol pipe";
            break;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            why = std::string("reading the protocol pipe: ") + std::strerror(errno);
            break;
        }
        std::size_t start = 0;
        std::size_t scanFrom = buffer.size();
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t i = scanFrom; i < buffer.size(); ++i) {
            if (buffer[i] == '\0') {
                dispatch(buffer.substr(start, i - start));
                start = i + 1;
            }
        }
        buffer.erase(0, start);
    }
    bool stopping;
    {
        std::lock_guard lock(m_mutex);
        stopping = m_stopping;
        m_closed = true;
        m_cv.notify_all();
    }
    failPending();
    if (!stopping && m_onClosed)
        m_onClosed(why);
}

void DevToolsConnection::dispatch(const std::string& text)
{
    if (tracing())
        trace("<-", text);
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return;
    auto id = message.find("id");
    if (id != message.end() && id->is_number_integer()) {
        Reply reply;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_pending.find(id->get<std::int64_t>());
            if (it == m_pending.end())
                return;
            reply = std::move(it->second);
            m_pending.erase(it);
        }
        static const Json kNull;
        auto result = message.find("result");
        auto error = message.find("error");
        reply(result != message.end() ? *result : kNull, error != message.end() ? *error : kNull);
        return;
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string() || !m_onEvent)
        return;
    static const Json kEmpty = Json::object();
    auto params = message.find("params");
    auto session = message.find("sessionId");
    m_onEvent(method->get<std::string>(), params != message.end() ? *params : kEmpty,
              session != message.end() && session->is_string() ? session->get<std::string>()
                                                               : std::string());
}

} // namespace kelra::browser
