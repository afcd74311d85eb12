#pragma once
// The two ends of the browser's protocol pipe as one byte stream. On POSIX they are the pipes
// the browser reads as fd 3 and writes as fd 4; elsewhere they are whatever the browser was
// given as those descriptors. One thread may read while another writes.

#include <cstddef>
#include <string>
#include <string_view>

namespace kelra::browser {

class ByteStream
{
public:
    virtual ~ByteStream() = default; // closes both ends

    // Waits for bytes from the browser and stores up to size of them. Returns how many; 0 at
    // the end of the stream, with why naming the cause ("" when interrupt() ended the wait).
    virtual std::size_t read(char* buffer, std::size_t size, std::string& why) = 0;
    // Writes all of bytes; false when the stream broke or interrupt() was called.
    virtual bool writeAll(std::string_view bytes) = 0;
    // Ends every read and write in progress and every later one. Callable from any thread.
    virtual void interrupt() = 0;
};

} // namespace kelra::browser
