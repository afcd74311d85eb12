// Linux: the system's libcurl, loaded by the first client (see CurlLibrary.h for why).
#include "CurlLibrary.h"
#include "kelra/common/SharedLibrary.h"
#include "kelra/core/HttpClient.h"

#include <memory>
#include <stdexcept>

namespace kelra::detail {

namespace {

std::unique_ptr<CurlLibrary> Load()
{
    // The soname is the ABI the client was compiled against (os-posix.cmake).
    static const SharedLibrary library(KELRA_CURL_SONAME);
    auto table = std::make_unique<CurlLibrary>();
    library.bind(table->globalInit, "curl_global_init");
    library.bind(table->easyInit, "curl_easy_init");
    library.bind(table->easySetopt, "curl_easy_setopt");
    library.bind(table->easyPerform, "curl_easy_perform");
    library.bind(table->easyCleanup, "curl_easy_cleanup");
    library.bind(table->easyStrerror, "curl_easy_strerror");
    library.bind(table->slistAppend, "curl_slist_append");
    library.bind(table->slistFreeAll, "curl_slist_free_all");
    return table;
}

} // namespace

const CurlLibrary& Curl()
{
    static LoadedOnce<CurlLibrary> table;
    try {
        return table.get(Load);
    } catch (const std::runtime_error& error) {
        throw HttpError(std::string("the HTTP library could not be loaded: ") + error.what());
    }
}

} // namespace kelra::detail
