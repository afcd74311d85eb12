// The SHA-256 stage of a signed download: whatever the chunking and however far the body runs
// past the blocks its hashing thread works on, the digest is the body's and every byte reaches
// the next stage once, in order.

#include "kelra/core/update/ReleaseSinks.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

using namespace kelra;
using namespace kelra::update;

constexpr std::size_t kBlock = 256 * 1024; // the stage's block: the edges that matter

std::string bodyOf(std::size_t size)
{
    std::string body(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : body) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return body;
}

void writeIn(ByteSink& sink, std::string_view body, std::size_t chunk)
{
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const auto part = body.substr(at, chunk);
        sink.write(std::as_bytes(std::span(part.data(), part.size())));
    }
}

class FailingSink : public ByteSink
{
public:
    void write(std::span<const std::byte>) override { throw std::runtime_error("disk full"); }
};

TEST(Sha256Sink, DigestAndBytesAreTheBodysWhateverTheChunking)
{
    struct Case
    {
        std::size_t size;
        std::size_t chunk;
    };
    const Case cases[] = {
        {0, 1},                        // nothing: the empty digest, no thread
        {1, 1},                        // a byte
        {kBlock - 1, 4096},            // one block short of full: hashed where it arrived
        {kBlock, kBlock},              // exactly one block
        {kBlock + 1, 16384},           // the second block starts the thread
        {9 * kBlock + 7, 16384},       // round the ring more than twice
        {6 * kBlock + 3, 3 * kBlock},  // chunks larger than a block, split across blocks
        {5 * kBlock, 1000},            // chunks that never meet a block's edge
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "size " << c.size << ", chunk " << c.chunk);
        const std::string body = bodyOf(c.size);
        StringSink next;
        Sha256Sink sha(next);
        writeIn(sha, body, c.chunk);
        EXPECT_EQ(sha.value(), release::Sha256Of(body));
        EXPECT_EQ(next.bytes(), body);
    }
}

// A digest asked for half way is of the bytes so far, and the stage goes on from there (the
// resume path reads kept bytes, then the answer's).
TEST(Sha256Sink, DigestHalfWayThenMoreBytes)
{
    const std::string body = bodyOf(4 * kBlock + 99);
    const std::size_t halves[] = {10, kBlock, 2 * kBlock + 5};
    for (const auto half : halves) {
        StringSink next;
        Sha256Sink sha(next);
        writeIn(sha, std::string_view(body).substr(0, half), 8192);
        EXPECT_EQ(sha.value(), release::Sha256Of(body.substr(0, half)));
        writeIn(sha, std::string_view(body).substr(half), 8192);
        EXPECT_EQ(sha.value(), release::Sha256Of(body)) << half;
    }
}

// A transfer that ends half way (its file cannot be written, the connection goes) drops the
// stage with blocks still queued: its thread stops without hashing them and is joined.
TEST(Sha256Sink, DroppedHalfWayStopsItsThread)
{
    const std::string body = bodyOf(8 * kBlock);
    {
        StringSink next;
        Sha256Sink sha(next);
        writeIn(sha, body, 65536);
    }
    FailingSink disk;
    Sha256Sink sha(disk);
    const std::string chunk = body.substr(0, kBlock + 1);
    EXPECT_THROW(sha.write(std::as_bytes(std::span(chunk.data(), chunk.size()))),
                 std::runtime_error);
}

} // namespace
