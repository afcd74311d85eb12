/*
 * Pairs JSON commands with their answers over one byte stream. send numbers a command, files its
 * reply under that number in m_pending and queues the text for writerLoop; readerLoop cuts the
 * incoming bytes into messages and gives them to dispatch, which looks the number up again or
 * raises an event. m_mutex guards the queue, the pending replies and the closing flags, and is
 * released before a reply, a handler, a read or a write runs. Commands are accepted only between
 * open and the close; replies still pending at the end are answered by failPending.
 */
#include "DevToolsConnection.h"

#include <cstdio>
#include <cstdlib>

namespace kelra::browser {

namespace {

// KELRA_BROWSER_TRACE=1 prints every message (shortened) to stderr: the quickest way to see
// what a browser version does differently.
bool tracing()
{
    // Read once, at the first call; changing the variable later has no effect. Only the first
    // character counts, so an empty value or one starting with 0 means off.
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

DevToolsConnection::DevToolsConnection(EventHandler onEvent, ClosedHandler onClosed)
    : m_onEvent(std::move(onEvent)), m_onClosed(std::move(onClosed))
{}

DevToolsConnection::~DevToolsConnection()
{
    stop();
}

void DevToolsConnection::open(std::unique_ptr<ByteStream> stream)
{
    std::lock_guard lock(m_mutex);
    // A second open, or one after stop, changes nothing, and the stream passed in is destroyed
    // with the parameter.
    if (m_stream || m_stopping || !stream)
        return;
    // Set before the threads start and not replaced afterwards, which is why both loops can use
    // m_stream without the lock.
    m_stream = std::move(stream);
    m_reader = std::thread([this] { readerLoop(); });
    m_writer = std::thread([this] { writerLoop(); });
}

bool DevToolsConnection::send(const std::string& method, Json params, const std::string& sessionId,
                              Reply reply)
{
    std::unique_lock lock(m_mutex);
    if (m_closed || m_stopping || !m_stream)
        return false; // never calls reply from here: callers may hold their own locks

    std::int64_t id = m_nextId++;
    Json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!sessionId.empty())
        message["sessionId"] = sessionId;
    // Filed before the text can reach the writer; otherwise a quick answer could find no entry and
    // be lost.
    if (reply)
        m_pending.emplace(id, std::move(reply));
    // With the replace handler, invalid UTF-8 in a string becomes the replacement character
    // instead of making dump throw.
    std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (tracing())
        trace("->", text);
    text.push_back('\0');
    m_outbox.push_back(std::move(text));
    m_cv.notify_all();
    return true;
}

DevToolsConnection::Call DevToolsConnection::request(const std::string& method, Json params,
                                                     const std::string& sessionId)
{
    auto state = std::make_shared<Call::State>();
    // The callback shares ownership of the state, so an answer that arrives after the caller timed
    // out and dropped its Call still writes to a living object.
    auto answer = [state](const Json& result, const Json& error) {
        std::lock_guard lock(state->mutex);
        state->result = result;
        state->error = error;
        state->answered = true;
        state->cv.notify_all();
    };
    // A refused send has not called the callback and never will, so answering here completes the
    // call exactly once.
    if (!send(method, std::move(params), sessionId, answer))
        answer(Json(), Json{{"message", "closed"}});
    return Call(state);
}

DevToolsConnection::Call::Outcome
DevToolsConnection::Call::wait(std::chrono::steady_clock::time_point deadline, std::stop_token stop)
{
    std::unique_lock lock(m_state->mutex);
    // The result is that of the predicate, so an answer that is already there counts as Answered
    // even if the deadline has passed or a stop was requested.
    if (m_state->cv.wait_until(lock, stop, deadline, [&] { return m_state->answered; }))
        return Outcome::Answered;
    return stop.stop_requested() ? Outcome::Stopped : Outcome::TimedOut;
}

void DevToolsConnection::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_reader.joinable() && !m_writer.joinable())
            return;
        m_stopping = true;
        m_cv.notify_all();
        if (m_stream)
            m_stream->interrupt();
    }
    // A thread can't join itself: when a reply or event handler calls stop on the reader thread,
    // the reader's join is skipped.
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
        // Taking the whole map out under the lock means each reply runs once, though both stop and
        // the reader come here, and runs unlocked, so it may call send, which then returns false.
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
            // Checked before the queue, so messages still waiting at a stop are not sent.
            if (m_stopping || m_closed)
                return;
            text = std::move(m_outbox.front());
            m_outbox.pop_front();
        }
        if (!m_stream->writeAll(text))
            return; // the reader sees the browser go away and reports it
    }
}

void DevToolsConnection::readerLoop()
{
    std::string buffer;
    std::string why;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const std::size_t n = m_stream->read(chunk.data(), chunk.size(), why);
        if (n == 0)
            break;
        std::size_t start = 0;
        // Bytes kept from earlier reads hold no NUL, so only the new ones are searched. If a read
        // brings {"id":1}, a NUL and {"id, the first 8 bytes are dispatched, start becomes 9, and
        // the 4 bytes left over make the next scan begin at 4.
        std::size_t scanFrom = buffer.size();
        buffer.append(chunk.data(), n);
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
        // Copied under the lock so that a close requested through stop isn't reported to
        // m_onClosed as a loss.
        stopping = m_stopping;
        m_closed = true;
        m_cv.notify_all();
    }
    failPending();
    if (!stopping && m_onClosed)
        m_onClosed(why.empty() ? std::string("the protocol pipe was closed") : why);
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
            // Moved out and erased before the call, so a repeated answer with this id is ignored
            // and the reply can send further commands without deadlocking on m_mutex.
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
