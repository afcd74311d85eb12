#include "kelra/core/update/ReleaseSinks.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace kelra::update {

// Blocks go round a ring: the transfer's thread fills block `submitted % kBlocks` while the
// hashing thread hashes block `hashed % kBlocks`; a block is filled again only once hashed.
// Four blocks of 256 KiB let the two threads drift apart by a megabyte and stay in the caches.
class Sha256Sink::Hasher
{
public:
    ~Hasher() { stopHashing(); }

    void write(std::span<const std::byte> bytes)
    {
        // The first block's worth of a body is hashed where it arrives, without a copy: most
        // files end within it and never start a thread.
        if (m_direct < kBlockSize) {
            const std::size_t n = std::min(bytes.size(), kBlockSize - m_direct);
            m_sha.update(bytes.first(n));
            m_direct += n;
            bytes = bytes.subspan(n);
        }
        while (!bytes.empty()) {
            auto& block = m_blocks[m_submitted % kBlocks];
            if (!block)
                block = std::make_unique<std::byte[]>(kBlockSize);
            const std::size_t n = std::min(bytes.size(), kBlockSize - m_filled);
            std::memcpy(block.get() + m_filled, bytes.data(), n);
            m_filled += n;
            bytes = bytes.subspan(n);
            if (m_filled == kBlockSize)
                submit();
        }
    }

    release::Sha256Digest value()
    {
        if (m_filled > 0)
            submit();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_hashed == m_submitted; });
        return m_sha.value();
    }

private:
    static constexpr std::size_t kBlocks = 4;
    static constexpr std::size_t kBlockSize = 256 * 1024;

    // Hands the block being filled to the hashing thread and waits until the next one is free.
    void submit()
    {
        m_sizes[m_submitted % kBlocks] = m_filled;
        m_filled = 0;
        if (!m_thread.joinable() && !m_inline)
            startHashing();
        if (m_inline) {
            hash(m_submitted);
            ++m_hashed;
            ++m_submitted;
            return;
        }
        std::unique_lock lock(m_mutex);
        ++m_submitted;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_submitted - m_hashed < kBlocks; });
    }

    void startHashing()
    {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            m_inline = true; // no thread to be had: hashed on the transfer's thread instead
        }
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || m_hashed < m_submitted; });
            if (m_stop)
                return;
            const std::uint64_t index = m_hashed;
            lock.unlock();
            hash(index);
            lock.lock();
            ++m_hashed;
            m_changed.notify_all();
        }
    }

    void hash(std::uint64_t index)
    {
        const auto slot = index % kBlocks;
        m_sha.update(std::span<const std::byte>(m_blocks[slot].get(), m_sizes[slot]));
    }

    void stopHashing()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    std::array<std::unique_ptr<std::byte[]>, kBlocks> m_blocks;
    std::array<std::size_t, kBlocks> m_sizes{};
    std::size_t m_direct = 0; // bytes hashed on the transfer's thread before any block
    std::size_t m_filled = 0; // bytes in the block being filled; the transfer's thread only
    release::Sha256Accumulator m_sha;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_submitted = 0; // blocks handed over
    std::uint64_t m_hashed = 0;    // blocks hashed
    bool m_stop = false;
    bool m_inline = false;
    std::thread m_thread;
};

Sha256Sink::Sha256Sink(ByteSink& next) : m_next(next), m_hasher(std::make_unique<Hasher>()) {}

Sha256Sink::~Sha256Sink() = default;

void Sha256Sink::write(std::span<const std::byte> bytes)
{
    m_hasher->write(bytes);
    m_next.write(bytes);
}

release::Sha256Digest Sha256Sink::value() const
{
    return m_hasher->value();
}

} // namespace kelra::update
