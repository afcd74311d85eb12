// Windows: libcurl is our own static build, linked into the program.
#include "CurlLibrary.h"

namespace kelra::detail {

const CurlLibrary& Curl()
{
    static const CurlLibrary library{&curl_global_init,  &curl_easy_init,     &curl_easy_setopt,
                                     &curl_easy_perform, &curl_easy_cleanup,  &curl_easy_strerror,
                                     &curl_slist_append, &curl_slist_free_all};
    return library;
}

} // namespace kelra::detail
