/*
 * Sends commands in order, letting several be in flight only when they share a domain. push, open
 * and forgetInFlight each change the state under m_mutex and then call pumpLocked; each answer
 * does the same, which keeps the queue moving.
 */
#include "CommandQueue.h"

namespace kelra::browser {

void CommandQueue::push(const std::string& method, Json params, DevToolsConnection::Reply reply)
{
    std::lock_guard lock(m_mutex);
    // After close() the command is dropped and its reply never runs.
    if (m_closed)
        return;
    // The domain is the part before the dot: "Input" for "Input.dispatchKeyEvent".
    m_waiting.push_back(
        {method, std::move(params), method.substr(0, method.find('.')), std::move(reply)});
    pumpLocked();
}

void CommandQueue::open(const std::string& sessionId)
{
    std::lock_guard lock(m_mutex);
    m_session = sessionId;
    pumpLocked();
}

void CommandQueue::forgetInFlight()
{
    std::lock_guard lock(m_mutex);
    // Late answers carry the old number and so cannot lower the new count.
    ++m_generation;
    m_inFlight = 0;
    pumpLocked();
}

void CommandQueue::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_waiting.clear();
}

void CommandQueue::pumpLocked()
{
    if (m_closed || m_session.empty())
        return;
    while (!m_waiting.empty()) {
        Command& command = m_waiting.front();
        // With Input, Input, Runtime waiting, the first two go out together and Runtime waits
        // until both are answered.
        if (m_inFlight > 0 && command.domain != m_inFlightDomain)
            return;
        // The reply runs on the connection's reader thread, never inside send().
        std::weak_ptr<CommandQueue> weak = weak_from_this();
        m_connection.send(command.method, std::move(command.params), m_session,
                          [weak, generation = m_generation, reply = std::move(command.reply)](
                              const Json& result, const Json& error) {
                              // Runs before the mutex is taken, so a reply may call push() without
                              // deadlock.
                              if (reply)
                                  reply(result, error);
                              auto self = weak.lock();
                              if (!self)
                                  return;
                              std::lock_guard lock(self->m_mutex);
                              if (generation != self->m_generation)
                                  return;
                              --self->m_inFlight;
                              self->pumpLocked();
                          });
        ++m_inFlight;
        m_inFlightDomain = command.domain;
        m_waiting.pop_front();
    }
}

} // namespace kelra::browser
