#pragma once

// The libcurl functions the client calls, reached through one table. On Linux the library is
// loaded when the first client is made, not when the program starts: libcurl and what it
// depends on (Kerberos, LDAP, a TLS stack, ...) are some thirty shared objects whose loading
// and relocation cost the launcher about a fifth of the time to its splash, and no transfer
// starts before the splash is on the screen. On Windows the library is linked in and the
// table holds its functions directly.

#include <curl/curl.h>

namespace kelra::detail {

struct CurlLibrary
{
    CURLcode (*globalInit)(long flags);
    CURL* (*easyInit)();
    CURLcode (*easySetopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easyPerform)(CURL* handle);
    void (*easyCleanup)(CURL* handle);
    const char* (*easyStrerror)(CURLcode code);
    curl_slist* (*slistAppend)(curl_slist* list, const char* line);
    void (*slistFreeAll)(curl_slist* list);
};

// The table, loaded on first use (thread-safe). Throws HttpError naming the library and the
// system's reason when it cannot be loaded; the next call tries again.
const CurlLibrary& Curl();

} // namespace kelra::detail
