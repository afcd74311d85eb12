#include "kelra/net/CurlHttpClient.h"

#include "CurlLibrary.h"
#include "kelra/common/Text.h"
#include "kelra/net/ResponseHead.h"
#include "kelra/net/StallWatch.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <exception>
#include <string_view>

namespace kelra {

namespace {

// Bigger reads than libcurl's 16 KiB default mean fewer sink writes and events per file.
constexpr long kDownloadBufferSize = 256 * 1024;

const detail::CurlLibrary& GlobalInit()
{
    const detail::CurlLibrary& curl = detail::Curl();
    // curl_global_init is not thread-safe itself; call_once makes it so, and a failure is
    // retried by the next client.
    static std::once_flag once;
    std::call_once(once, [&curl] {
        if (curl.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw HttpError("the HTTP library could not be initialised");
    });
    return curl;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

class HeaderList
{
public:
    explicit HeaderList(const detail::CurlLibrary& curl) : m_curl(curl) {}
    ~HeaderList() { m_curl.slistFreeAll(m_list); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    void add(const std::string& line)
    {
        curl_slist* next = m_curl.slistAppend(m_list, line.c_str());
        if (!next)
            throw HttpError("out of memory for request headers");
        m_list = next;
    }
    curl_slist* get() const { return m_list; }

private:
    const detail::CurlLibrary& m_curl;
    curl_slist* m_list = nullptr;
};

// A capped client must not mistake its own waiting for a stalled server.
std::int64_t StallFloor(const CurlHttpClientOptions& options)
{
    if (options.maxBytesPerSecond <= 0)
        return options.stallBytesPerSecond;
    return std::min(options.stallBytesPerSecond, options.maxBytesPerSecond / 2);
}

// Smaller reads under a low cap keep the waits between them short and the rate even.
long DownloadBufferSize(const CurlHttpClientOptions& options)
{
    if (options.maxBytesPerSecond <= 0)
        return kDownloadBufferSize;
    return static_cast<long>(
        std::clamp<std::int64_t>(options.maxBytesPerSecond / 8, 16 * 1024, kDownloadBufferSize));
}

// What one transfer collects from libcurl's callbacks. The callbacks run on the thread inside
// curl_easy_perform(), so no locking is needed.
struct Transfer
{
    Transfer(const CurlHttpClientOptions& options, RateLimiter& sharedLimiter)
        : stall(options.stallTime, StallFloor(options)), textLimit(options.maxTextBytes),
          stopRequested(options.stopRequested ? &options.stopRequested : nullptr),
          limiter(sharedLimiter.limited() ? &sharedLimiter : nullptr)
    {}

    ResponseHeadState answer; // the answer being read

    std::string* text = nullptr; // fetchText
    ByteSink* sink = nullptr;    // download
    TransferEvents* events = nullptr;
    StallWatch stall;
    std::int64_t textLimit;
    // The owner's stop request, looked at by the progress callback; null: never.
    const std::function<bool()>* stopRequested = nullptr;
    RateLimiter* limiter = nullptr; // null: no cap
    bool headOnly = false;          // a HEAD request: the headers only

    bool responded = false;
    bool begun = false;
    std::int64_t received = 0;
    std::string callbackError; // a sink or an event handler threw, or a limit was hit
    bool failedInCallback = false;

    bool success() const { return answer.status >= 200 && answer.status < 300; }

    const std::function<bool()>& stopOrNever() const
    {
        static const std::function<bool()> never;
        return stopRequested ? *stopRequested : never;
    }

    void fail(std::string message)
    {
        failedInCallback = true;
        callbackError = std::move(message);
    }

    void fail(const std::exception_ptr& e)
    {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            fail(std::string(ex.what()));
        } catch (...) {
            fail(std::string("the transfer was aborted"));
        }
    }

    std::string tooLong() const { return "list body over " + std::to_string(textLimit) + " bytes"; }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (ReadResponseHeadLine(line, t.answer)) {
        // A list announced longer than the limit is refused before any of it arrives.
        if (t.text && t.success() && t.answer.contentLength > t.textLimit) {
            t.fail(t.tooLong());
            return 0;
        }
        // Interim 1xx answers are no answer to report.
        if (t.answer.status >= 200 && t.events && !t.responded) {
            t.responded = true;
            try {
                t.events->responded(t.answer.head);
            } catch (...) {
                t.fail(std::current_exception());
                return 0;
            }
        }
        if (t.answer.status >= 200 && t.answer.status < 300 && t.events && !t.begun) {
            t.begun = true;
            try {
                t.events->workBegin(t.answer.contentLength > 0 ? t.answer.contentLength : 0);
            } catch (...) {
                t.fail(std::current_exception());
                return 0;
            }
        }
    }
    return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t.success())
        return 0; // an error answer's body is not wanted; aborts the transfer
    if (t.limiter && !t.limiter->admit(static_cast<std::int64_t>(n), t.stopOrNever())) {
        t.fail("the transfer was given up: its owner is going away");
        return 0;
    }
    try {
        if (t.text) {
            // Bodies without an announced length are cut off as soon as they pass the limit.
            if (static_cast<std::int64_t>(t.text->size() + n) > t.textLimit) {
                t.fail(t.tooLong());
                return 0;
            }
            t.text->append(data, n);
        } else {
            t.sink->write(std::span(reinterpret_cast<const std::byte*>(data), n));
            t.received += static_cast<std::int64_t>(n);
            t.events->work(t.received);
        }
    } catch (...) {
        t.fail(std::current_exception());
        return 0;
    }
    return n;
}

// The connection is made (or reused): the stall window starts, the connect timeout is over.
int OnConnected(void* user, char*, char*, int, int)
{
    static_cast<Transfer*>(user)->stall.start(0, std::chrono::steady_clock::now());
    return CURL_PREREQFUNC_OK;
}

// Called several times a second while data moves, about once a second while none does.
int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<Transfer*>(user);
    if ((t.stopRequested && (*t.stopRequested)()) || (t.events && t.events->abandoned())) {
        t.fail("the transfer was given up: its owner is going away");
        return 1; // non-zero aborts the transfer
    }
    if (!t.stall.stalled(static_cast<std::int64_t>(received), std::chrono::steady_clock::now()))
        return 0;
    t.fail("the transfer stalled: less than " + std::to_string(t.stall.floorBytesPerSecond()) +
           " bytes a second over " + std::to_string(t.stall.window().count()) + " s");
    return 1;
}

} // namespace

struct CurlHttpClient::Handle
{
    const detail::CurlLibrary& curl;
    CURL* easy = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};

    Handle() : curl(GlobalInit())
    {
        easy = curl.easyInit();
        if (!easy)
            throw HttpError("the HTTP library could not create a request");
    }
    ~Handle() { curl.easyCleanup(easy); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Runs one GET. Everything per request is set again, so a reused handle carries nothing
    // over but its open connection.
    void perform(const CurlHttpClientOptions& options, const std::string& url,
                 const HttpHeaders& headers, Transfer& t, long bufferSize)
    {
        HeaderList list(curl);
        bool callerUserAgent = false;
        for (const auto& [name, value] : headers) {
            if (StartsWithNoCase(name, "user-agent") && name.size() == 10)
                callerUserAgent = true;
            // "Name;" is libcurl's way to send a header with an empty value.
            list.add(value.empty() ? name + ";" : name + ": " + value);
        }

        errorText[0] = '\0';
        curl.easySetopt(easy, CURLOPT_URL, url.c_str());
        curl.easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl.easySetopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl.easySetopt(easy, CURLOPT_HTTPGET, 1L);
        if (t.headOnly)
            curl.easySetopt(easy, CURLOPT_NOBODY, 1L);
        curl.easySetopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl.easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                        static_cast<long>(options.connectTimeout.count()));
        curl.easySetopt(easy, CURLOPT_PREREQFUNCTION, &OnConnected);
        curl.easySetopt(easy, CURLOPT_PREREQDATA, &t);
        curl.easySetopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl.easySetopt(easy, CURLOPT_XFERINFODATA, &t);
        curl.easySetopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl.easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl.easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl.easySetopt(easy, CURLOPT_USERAGENT,
                        !callerUserAgent && !options.userAgent.empty() ? options.userAgent.c_str()
                                                                       : nullptr);
        curl.easySetopt(easy, CURLOPT_HTTPHEADER, list.get());
        // Null puts back libcurl's default: the proxy the environment names, if any.
        curl.easySetopt(easy, CURLOPT_PROXY,
                        options.proxy.empty() ? nullptr : options.proxy.c_str());
        curl.easySetopt(easy, CURLOPT_BUFFERSIZE, bufferSize);
        curl.easySetopt(easy, CURLOPT_ERRORBUFFER, errorText);
        curl.easySetopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl.easySetopt(easy, CURLOPT_HEADERDATA, &t);
        curl.easySetopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
        curl.easySetopt(easy, CURLOPT_WRITEDATA, &t);

        const CURLcode rc = curl.easyPerform(easy);
        // The list dies with this call; the handle must not keep pointing at it.
        curl.easySetopt(easy, CURLOPT_HTTPHEADER, nullptr);
        curl.easySetopt(easy, CURLOPT_ERRORBUFFER, nullptr);

        std::string failure;
        if (t.failedInCallback)
            failure = t.callbackError;
        else if (t.answer.status != 0 && !t.success())
            failure = "HTTP status " + std::to_string(t.answer.status) + " for " + url;
        else if (rc != CURLE_OK)
            failure =
                std::string(errorText[0] ? errorText : curl.easyStrerror(rc)) + " (" + url + ")";

        if (t.begun) {
            try {
                t.events->workEnd();
            } catch (const std::exception& e) {
                if (failure.empty())
                    failure = e.what();
            }
        }
        if (!failure.empty())
            throw HttpError(failure);
    }
};

CurlHttpClientOptions HttpOptionsFromSettings(const DeploymentSettings& settings)
{
    CurlHttpClientOptions options;
    options.connectTimeout = std::chrono::seconds(settings.connectTimeoutSeconds);
    options.stallTime = std::chrono::seconds(settings.stallTimeoutSeconds);
    options.maxTextBytes = settings.listSizeLimitBytes();
    options.proxy = settings.proxy;
    options.maxBytesPerSecond = settings.maxDownloadBytesPerSecond();
    return options;
}

CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options)
    : m_options(std::move(options)), m_limiter(m_options.maxBytesPerSecond)
{
    GlobalInit();
}

CurlHttpClient::~CurlHttpClient() = default;

std::string CurlHttpClient::fetchText(const std::string& url, const HttpHeaders& headers)
{
    Handle handle; // a fresh handle: a fresh connection for every list
    std::string raw;
    Transfer t(m_options, m_limiter);
    t.text = &raw;
    handle.perform(m_options, url, headers, t, CURL_MAX_WRITE_SIZE);
    return DecodeBody(raw);
}

void CurlHttpClient::download(const std::string& url, const HttpHeaders& headers, ByteSink& sink,
                              TransferEvents& events)
{
    auto handle = borrowHandle();
    Transfer t(m_options, m_limiter);
    t.sink = &sink;
    t.events = &events;
    try {
        handle->perform(m_options, url, headers, t, DownloadBufferSize(m_options));
    } catch (...) {
        returnHandle(std::move(handle));
        throw;
    }
    returnHandle(std::move(handle));
}

std::int64_t CurlHttpClient::announcedSize(const std::string& url, const HttpHeaders& headers)
{
    auto handle = borrowHandle();
    Transfer t(m_options, m_limiter);
    t.headOnly = true;
    try {
        handle->perform(m_options, url, headers, t, DownloadBufferSize(m_options));
    } catch (...) {
        returnHandle(std::move(handle));
        throw;
    }
    returnHandle(std::move(handle));
    return t.answer.contentLength;
}

std::unique_ptr<CurlHttpClient::Handle> CurlHttpClient::borrowHandle()
{
    {
        std::lock_guard lock(m_poolMutex);
        if (!m_idle.empty()) {
            auto handle = std::move(m_idle.back());
            m_idle.pop_back();
            return handle;
        }
    }
    return std::make_unique<Handle>();
}

// A handle whose transfer failed goes back too: libcurl closes a connection it cannot reuse.
void CurlHttpClient::returnHandle(std::unique_ptr<Handle> handle)
{
    std::lock_guard lock(m_poolMutex);
    m_idle.push_back(std::move(handle));
}

} // namespace kelra
