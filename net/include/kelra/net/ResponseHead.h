#pragma once
// The head of an HTTP answer as libcurl hands it over: one header line per call, the status
// line of each answer first (interim 1xx answers come before the final one), a blank line
// last. The server's bytes: nothing in them is trusted.

#include "kelra/core/HttpClient.h"

#include <cstdint>
#include <string_view>

namespace kelra {

struct ResponseHeadState
{
    long status = 0;
    std::int64_t contentLength = -1; // -1: none announced, or not a plain number
    HttpResponseHead head;           // of the answer being read; status and length set at its end
};

// Takes one line (with its line break, as libcurl gives it). A status line starts a new
// answer; Content-Length, ETag, Last-Modified and Content-Range are kept; other headers are
// passed by. True for the blank line that ends an answer's head: head then carries the
// answer's status and length.
bool ReadResponseHeadLine(std::string_view line, ResponseHeadState& state);

} // namespace kelra
