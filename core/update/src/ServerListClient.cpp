/*
 * Fetches the server's small text lists and supplies the HTTP headers for list requests and for
 * downloads. FetchList answers from m_checked when the name is there and asks the server
 * otherwise; both version readers hand its text to a parser. ReadLastVersion lets a failed fetch
 * reach its caller, ReadCurrentVersion turns one into an empty string.
 */
#include "kelra/core/update/ServerListClient.h"

#include "kelra/common/ServerLists.h"

namespace kelra::update {

HttpHeaders ListRequestHeaders(bool sendBrowserUserAgent)
{
    HttpHeaders headers{{"Pragma", "no-cache"}, {"Cache-Control", "no-cache"}};
    if (sendBrowserUserAgent)
        headers.emplace_back("User-Agent", kBrowserUserAgent);
    return headers;
}

HttpHeaders DownloadHeaders()
{
    // The download client carries the browser's Accept and user agent as fixed settings, so
    // they go with every download whatever the list requests send.
    return {{"Accept", kDownloadAccept},
            {"Pragma", "no-cache"},
            {"Cache-Control", "no-cache"},
            {"User-Agent", kBrowserUserAgent}};
}

ServerListClient::ServerListClient(HttpClient& http, ListRequestSettings settings)
    : m_http(http), m_settings(std::move(settings))
{}

std::string ServerListClient::FetchList(std::string_view listName) const
{
    // An entry without a value stands for a fetch that already failed: it throws again here, and
    // the server is not asked a second time.
    if (const auto checked = m_checked.find(listName); checked != m_checked.end()) {
        if (!checked->second)
            throw HttpError(std::string(listName) + " could not be fetched");
        return *checked->second;
    }
    return m_http.fetchText(ListUrl(m_settings.updateBaseUrl, listName, m_settings.requestStamp),
                            ListRequestHeaders(m_settings.sendBrowserUserAgent));
}

std::string ServerListClient::ReadLastVersion() const
{
    return ParseLastVersion(FetchList("last_version.ini"));
}

std::string ServerListClient::ReadCurrentVersion() const
{
    try {
        return ParseCurrentVersion(FetchList("current_version.ini"));
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace kelra::update
