#pragma once
// HttpClient over libcurl.
//
// Lists: every fetchText() uses a fresh easy handle, so a fresh connection. Downloads: easy
// handles are kept for the client's life and lent to one download at a time, so connections
// are kept alive across downloads, one per download running at once. Only http and https are
// spoken; redirects are never followed; cookies are off; https certificates and host names are
// verified. Requests go through the proxy the options name, else through the one the
// environment names as libcurl reads it (http_proxy, https_proxy, no_proxy). One rate limit,
// when set, covers every transfer of the client together.
//
// Thread-safety: fetchText(), download() and announcedSize() may be called from any number of threads at once;
// the sink and the events are called on the thread that called download().

#include "kelra/common/Settings.h"
#include "kelra/core/HttpClient.h"
#include "kelra/net/RateLimiter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelra {

struct CurlHttpClientOptions
{
    // Longest wait for the TCP (and TLS) connection to be made.
    std::chrono::milliseconds connectTimeout{15000};
    // A transfer that moves less than stallBytesPerSecond on average over the last stallTime
    // (waiting for the answer included, once connected) is given up as stalled.
    std::chrono::seconds stallTime{30};
    std::int64_t stallBytesPerSecond = 1024;
    // A list body longer than this fails its request; no more than this is ever held.
    std::int64_t maxTextBytes = std::int64_t{64} << 20;
    // Sent as User-Agent when the caller's headers carry none; empty sends no User-Agent.
    std::string userAgent;
    // True once the owner of the request is going away: the transfer is then given up (as a
    // failure) within about a second, also while no byte arrives. Empty: never.
    std::function<bool()> stopRequested;
    // "scheme://[user:password@]host:port"; empty: the environment's proxy settings.
    std::string proxy;
    // The most all transfers of this client together receive a second; 0: no limit.
    std::int64_t maxBytesPerSecond = 0;
};

// The options the deployment settings ask for (timeouts, list limit, proxy, bandwidth cap).
CurlHttpClientOptions HttpOptionsFromSettings(const DeploymentSettings& settings);

class CurlHttpClient : public HttpClient
{
public:
    explicit CurlHttpClient(CurlHttpClientOptions options = {});
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    std::string fetchText(const std::string& url, const HttpHeaders& headers) override;

    // Events: responded(status and headers) once the final answer's headers have arrived,
    // whatever its status; workBegin(Content-Length, or 0 when none was announced) after it
    // for a 2xx answer; work(bytes of the body received so far) after every chunk that
    // reached the sink; workEnd() once the transfer ended, successfully or not, whenever
    // workBegin was raised. A non-2xx answer raises no other event and writes nothing to the
    // sink.
    void download(const std::string& url, const HttpHeaders& headers, ByteSink& sink,
                  TransferEvents& events) override;

    // A HEAD request on a kept-alive connection, as download() makes its GET.
    std::int64_t announcedSize(const std::string& url, const HttpHeaders& headers) override;

private:
    struct Handle;
    std::unique_ptr<Handle> borrowHandle();
    void returnHandle(std::unique_ptr<Handle> handle);

    CurlHttpClientOptions m_options;
    RateLimiter m_limiter;
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<Handle>> m_idle; // handles no download holds; m_poolMutex
};

} // namespace kelra
