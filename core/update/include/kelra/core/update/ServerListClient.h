#pragma once
// The update server's lists as the engine asks for them: one fresh request per list, with the
// request stamp of the run and the no-cache headers.

#include "kelra/core/HttpClient.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelra::update {

struct ListRequestSettings
{
    std::string updateBaseUrl; // UpdateBaseUrl: scheme and host, no trailing "/"
    std::string requestStamp;  // RequestStamp of the run
    bool sendBrowserUserAgent = true;
};

// Pragma and Cache-Control "no-cache", and the browser user-agent when asked for.
HttpHeaders ListRequestHeaders(bool sendBrowserUserAgent);
// Every file download: the browser's Accept and user agent (fixed on the download client,
// whatever sendBrowserUserAgent says) and the no-cache pair.
HttpHeaders DownloadHeaders();

class ServerListClient
{
public:
    ServerListClient(HttpClient& http, ListRequestSettings settings);

    // FetchList: the body of the named list. Throws HttpError when the request fails.
    std::string FetchList(std::string_view listName) const;

    // ReadLastVersion: the newest version number ("0" when the body is not "V..."). Throws
    // HttpError when the request fails.
    std::string ReadLastVersion() const;

    // ReadCurrentVersion: the game version; the empty text when the request fails.
    std::string ReadCurrentVersion() const;

    const ListRequestSettings& settings() const { return m_settings; }

    // A signed release's lists, fetched and checked before anything trusted them: a list
    // named here is answered from it instead of the server (an empty body: its request
    // failed, an HttpError as from the server). Other lists are fetched as always.
    using CheckedLists = std::map<std::string, std::optional<std::string>, std::less<>>;
    void answerFrom(CheckedLists lists) { m_checked = std::move(lists); }

private:
    HttpClient& m_http;
    ListRequestSettings m_settings;
    CheckedLists m_checked;
};

} // namespace kelra::update
