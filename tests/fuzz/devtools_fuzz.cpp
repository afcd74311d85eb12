// The DevTools pipe as the browser's side writes it: NUL-ended JSON messages, cut into reads
// of any size. Whatever arrives, every command sent gets exactly one answer and the connection
// reports its end once.

#include "DevToolsConnection.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using kelra::browser::ByteStream;
using kelra::browser::DevToolsConnection;

// Hands out the input in reads of a fixed size once released, then ends.
class InputStream final : public ByteStream
{
public:
    // The bytes are only viewed, not copied, so the fuzzer's input must outlive the stream.
    InputStream(std::string_view bytes, std::size_t chunk) : m_bytes(bytes), m_chunk(chunk) {}

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    // Blocks until released or interrupted, then gives at most one chunk. With a chunk of 3 and 7
    // bytes left, the calls return 3, 3, 1 and then 0 with a reason.
    std::size_t read(char* buffer, std::size_t size, std::string& why) override
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_released || m_interrupted; });
        if (m_interrupted)
            return 0;
        const std::size_t n = std::min({size, m_chunk, m_bytes.size()});
        if (n == 0) {
            why = "end of input";
            return 0;
        }
        std::copy_n(m_bytes.data(), n, buffer);
        m_bytes.remove_prefix(n);
        return n;
    }
    bool writeAll(std::string_view) override { return !m_interrupted; }
    // The flag is set under the mutex so that a reader between testing its condition and going to
    // sleep cannot miss the wake-up.
    void interrupt() override
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string_view m_bytes;
    std::size_t m_chunk;
    bool m_released = false;
    // Atomic because writeAll reads it without the mutex; m_released is only touched under it.
    std::atomic<bool> m_interrupted = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the read size, from 1 (byte 0) to 256 (byte 255), so messages get cut
    // at varying places.
    const std::size_t chunk = data[0] + 1u;
    const std::string_view bytes = kelra::fuzz::AsText(data + 1, size - 1);
    const auto messages = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0'));

    // Declared outside the block below because the callbacks refer to them until the connection is
    // destroyed.
    std::mutex mutex;
    std::condition_variable closedCv;
    int closed = 0;
    std::size_t events = 0;
    // Indexed by command number, so slot 0 stays unused.
    int answers[3] = {0, 0, 0};
    {
        DevToolsConnection connection(
            [&](const std::string&, const DevToolsConnection::Json&, const std::string&) {
                std::lock_guard lock(mutex);
                ++events;
            },
            [&](const std::string& why) {
                KELRA_FUZZ_CHECK(!why.empty());
                std::lock_guard lock(mutex);
                ++closed;
                closedCv.notify_all();
            });
        auto stream = std::make_unique<InputStream>(bytes, chunk);
        // Ownership moves to the connection; this pointer is kept just to release the input.
        InputStream* input = stream.get();
        connection.open(std::move(stream));
        // Commands 1 and 2, which the input may answer (or not, or twice).
        for (int i = 1; i <= 2; ++i)
            KELRA_FUZZ_CHECK(connection.send("Page.enable", DevToolsConnection::Json::object(), "",
                                             [&answers, i, &mutex](const auto&, const auto&) {
                                                 std::lock_guard lock(mutex);
                                                 ++answers[i];
                                             }));
        // Held back until both commands are sent; otherwise the input could end first and a send
        // could fail.
        input->release();
        // Declared after the connection, so it unlocks before the connection's destructor runs and
        // late callbacks can still take the mutex.
        std::unique_lock lock(mutex);
        closedCv.wait(lock, [&] { return closed > 0; });
    }
    // Checked after the connection is gone, so a second report during its destruction would count
    // too.
    KELRA_FUZZ_CHECK(closed == 1);
    KELRA_FUZZ_CHECK(answers[1] == 1 && answers[2] == 1);
    // A message yields at most one event, and a tail without its NUL yields none.
    KELRA_FUZZ_CHECK(events <= messages);
    return 0;
}
