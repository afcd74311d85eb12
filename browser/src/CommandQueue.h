#pragma once
// The window's host operations (input, resizes, focus, scripts) and the frame pipeline's
// captures, sent to the page in the order they were given. The browser runs the commands of one
// domain in order, but not across domains (an input event may overtake a script sent before it), so
// a command of another domain waits until every command in flight has been answered. Commands given
// before the page session exists are kept until open().

#include "DevToolsConnection.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace kelra::browser {

class CommandQueue : public std::enable_shared_from_this<CommandQueue>
{
public:
    using Json = nlohmann::json;

    explicit CommandQueue(DevToolsConnection& connection) : m_connection(connection) {}

    // Keeps the command, and sends it as soon as the order allows. reply (optional) gets the
    // answer on the connection's reader thread, like DevToolsConnection::send's.
    void push(const std::string& method, Json params, DevToolsConnection::Reply reply = {});
    // The page session exists and was set up: what was kept goes out now, in its order.
    void open(const std::string& sessionId);
    // The renderer died: commands in flight went down with it, so whatever their answers,
    // the next ones need not wait for them.
    void forgetInFlight();
    // Drops what is kept and takes nothing more.
    void close();

private:
    struct Command
    {
        std::string method;
        Json params;
        std::string domain;
        DevToolsConnection::Reply reply;
    };
    void pumpLocked();

    DevToolsConnection& m_connection;
    std::mutex m_mutex;
    std::deque<Command> m_waiting;
    std::string m_session; // empty until open()
    bool m_closed = false;
    int m_inFlight = 0;
    int m_generation = 0;
    std::string m_inFlightDomain;
};

} // namespace kelra::browser
