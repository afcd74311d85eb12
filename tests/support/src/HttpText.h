#pragma once
// The test server's pieces shared between its files: HTTP text, and one connection's reads
// and writes.

#include "kelra/test/HttpServer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelra::test::detail {

bool EqualsNoCase(std::string_view a, std::string_view b);
std::string TrimSpaces(std::string_view s);
const char* ReasonPhrase(int status);

// Writes everything or returns false (peer gone, or the server shut the socket down). With
// MSG_MORE the bytes wait for the next write, so a head and a short body leave as one segment.
bool SendAll(int fd, const char* data, std::size_t size, int flags = 0);
// Reads one request's head (and drops its body); false when the connection ends first.
bool ReadRequest(int fd, std::string& buffer, RecordedRequest& request);
// Writes the first `limit` bytes of the response's body.
bool SendBody(int fd, const HttpResponse& response, std::int64_t limit);
// The rest of the body, one byte every response.dripInterval, until the client gives up.
void Drip(int fd, const HttpResponse& response, std::int64_t from, std::int64_t size,
          const std::atomic<bool>& stopping);
// Reads and drops whatever arrives until the client closes.
void WaitUntilClosed(int fd);

} // namespace kelra::test::detail
