#pragma once
// The stages a signed release adds to a response's sink chain: the SHA-256 of the bytes, and
// a limit on their number that refuses the first byte past the manifest's size before any
// stage after it (the file) sees it. And a sink that keeps a small body (a list) in memory.

#include "kelra/core/HttpClient.h"
#include "kelra/core/release/Sha256.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelra::update {

// Takes the SHA-256 of the bytes, then passes them on. A body longer than one block is hashed
// on a thread of the sink's own, beside the transfer: the transfer's thread only copies the
// bytes into a few blocks the hashing thread takes in order, so a big download costs the time
// of the slower of the two, not their sum. The thread starts with the second block and is
// stopped and joined by the destructor, also when the transfer ends half way.
class Sha256Sink : public ByteSink
{
public:
    explicit Sha256Sink(ByteSink& next);
    ~Sha256Sink() override;
    Sha256Sink(const Sha256Sink&) = delete;
    Sha256Sink& operator=(const Sha256Sink&) = delete;

    void write(std::span<const std::byte> bytes) override;
    // The digest of every byte written so far; waits until the hashing thread has them all.
    release::Sha256Digest value() const;

private:
    class Hasher;
    ByteSink& m_next;
    std::unique_ptr<Hasher> m_hasher;
};

// Passes bytes on until `limit` of them have gone by; a chunk that would go past it is not
// passed on at all, and ends the transfer (its sink throws), so a body longer than promised
// costs no more than the promise on the disk or in memory.
class SizeLimitSink : public ByteSink
{
public:
    SizeLimitSink(ByteSink& next, std::int64_t limit) : m_next(next), m_limit(limit) {}
    void write(std::span<const std::byte> bytes) override
    {
        if (static_cast<std::int64_t>(bytes.size()) > m_limit - m_passed) {
            m_exceeded = true;
            throw std::runtime_error("the body is longer than " + std::to_string(m_limit) +
                                     " bytes");
        }
        m_passed += static_cast<std::int64_t>(bytes.size());
        m_next.write(bytes);
    }
    // True once a byte past the limit arrived.
    bool exceeded() const { return m_exceeded; }
    std::int64_t passed() const { return m_passed; }

private:
    ByteSink& m_next;
    std::int64_t m_limit;
    std::int64_t m_passed = 0;
    bool m_exceeded = false;
};

// Keeps the bytes in a string.
class StringSink : public ByteSink
{
public:
    void write(std::span<const std::byte> bytes) override
    {
        m_bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

} // namespace kelra::update
