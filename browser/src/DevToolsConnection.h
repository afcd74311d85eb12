#pragma once
// The DevTools protocol over the browser's protocol pipe: messages are JSON texts ended by a
// NUL byte. One reader thread parses what the browser sends and runs the replies and the
// event handler; one writer thread sends our messages in the order they were queued, so
// callers never wait on the pipe.

#include "ByteStream.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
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

    DevToolsConnection(EventHandler onEvent, ClosedHandler onClosed);
    ~DevToolsConnection(); // stop()
    DevToolsConnection(const DevToolsConnection&) = delete;
    DevToolsConnection& operator=(const DevToolsConnection&) = delete;

    // Starts the reader and the writer on the stream. Once only.
    void open(std::unique_ptr<ByteStream> stream);

    // Queues a command. reply (optional) runs on the reader thread; when the connection closes
    // before the answer, it gets an error object {"message": "closed"}. On a connection that
    // is not open yet or already closed the command is dropped (false) and reply is never
    // called.
    bool send(const std::string& method, Json params = Json::object(),
              const std::string& sessionId = {}, Reply reply = {});

    // A command whose answer the caller waits for (never on the reader thread).
    class Call
    {
    public:
        enum class Outcome { Answered, TimedOut, Stopped };
        // Waits until the answer comes, the deadline passes or stop is requested.
        Outcome wait(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
        const Json& result() const { return m_state->result; }
        // null on success; {"message": "closed"} when the connection closed first.
        const Json& error() const { return m_state->error; }

        struct State
        {
            std::mutex mutex;
            std::condition_variable_any cv;
            bool answered = false;
            Json result;
            Json error;
        };
        explicit Call(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    private:
        std::shared_ptr<State> m_state;
    };
    // Sends at once and returns the call to wait on. A command dropped by a closed
    // connection is answered at once with the "closed" error.
    Call request(const std::string& method, Json params = Json::object(),
                 const std::string& sessionId = {});

    // Stops both threads; sends are dropped from now on. The stream closes with this object.
    void stop();

private:
    void readerLoop();
    void writerLoop();
    void dispatch(const std::string& text);
    void failPending();

    std::unique_ptr<ByteStream> m_stream;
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
