#pragma once
// The DevTools protocol over a pipe pair: messages are JSON texts ended by a NUL byte. One
// reader thread parses what the browser sends; one writer thread sends our messages in the
// order they were queued, so callers never wait on the pipe.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace kelra::browser {

class DevToolsConnection
{
public:
    using Json = nlohmann::json;
    // The result or the error object of a command (error is null on success).
    using Reply = std::function<void(const Json& result, const Json& error)>;
    // method, params, sessionId ("" for the browser's own session)
    using EventHandler = std::function<void(const std::string& method, const Json& params,
                                            const std::string& sessionId)>;
    // The pipe closed or broke; called once, from the reader thread.
    using ClosedHandler = std::function<void(const std::string& why)>;

    DevToolsConnection(int writeFd, int readFd, EventHandler onEvent, ClosedHandler onClosed);
    ~DevToolsConnection(); // stop()
    DevToolsConnection(const DevToolsConnection&) = delete;
    DevToolsConnection& operator=(const DevToolsConnection&) = delete;

    // Queues a command. reply (optional) runs on the reader thread; when the connection closes
    // before the answer, it gets an error object {"message": "closed"}. On a connection that
    // is already closed the command is dropped and reply is never called.
    void send(const std::string& method, Json params = Json::object(),
              const std::string& sessionId = {}, Reply reply = {});

    // Stops both threads. The descriptors stay open (their owner closes them); the reader
    // is woken by the owner closing the browser's end, or by the stop pipe.
    void stop();

private:
    void readerLoop();
    void writerLoop();
    void dispatch(const std::string& text);
    void failPending();

    int m_writeFd;
    int m_readFd;
    int m_wake[2] = {-1, -1};
    EventHandler m_onEvent;
    ClosedHandler m_onClosed;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_outbox;
    bool m_stopping = false;
    bool m_closed = false;
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, Reply> m_pending;

    std::thread m_reader;
    std::thread m_writer;
};

} // namespace kelra::browser
