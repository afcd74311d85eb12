/*
 * Reads the deployment settings from a key=value text file laid over built-in defaults.
 * LoadSettings starts from DefaultSettings and overwrites a field for each key it knows, so a
 * missing file, an unknown key or an unreadable number leaves the earlier value standing. The last
 * functions expose build constants that no key in the file can change.
 */
#include "kelra/common/Settings.h"

#include "kelra/common/BuildConfig.h"
#include "kelra/common/ExePath.h"
#include "kelra/common/Text.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

namespace kelra {

namespace {

// A mistyped number keeps the default rather than stopping the program at start-up.
int positiveNumber(const std::string& text, int fallback)
{
    int value = 0;
    // from_chars stops at the first character that is no digit, so the end must be compared too:
    // "30s" would otherwise pass as 30. A number too large for int sets ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0)
        return fallback;
    return value;
}

// 0 switches a feature off; anything unreadable keeps the default.
int nonNegativeNumber(const std::string& text, int fallback)
{
    // Just the exact text "0" gives zero; "00" parses to 0, which positiveNumber rejects in favour
    // of the fallback.
    return text == "0" ? 0 : positiveNumber(text, fallback);
}

} // namespace

DeploymentSettings DefaultSettings()
{
    DeploymentSettings s;
    s.updateBaseUrl = build::kDefaultUpdateBaseUrl;
    s.newsPageUrl = build::kDefaultNewsPageUrl;
    return s;
}

DeploymentSettings LoadSettings(const std::filesystem::path& file)
{
    DeploymentSettings s = DefaultSettings();
    // Binary mode can leave a CR at the end of each line; Trim takes it off below.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return s;
    std::string line;
    while (std::getline(in, line)) {
        const std::string trimmed = Trim(line);
        // Section headers are skipped like remarks, so they do not group keys. A # later in a line
        // belongs to the value.
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';' || trimmed[0] == '[')
            continue;
        const auto eq = trimmed.find('=');
        if (eq == std::string::npos)
            continue;
        // The first equals sign splits, so "LaunchToken=ab=cd" keeps "ab=cd" as its value. Keys
        // are compared case-sensitively.
        const std::string key = Trim(std::string_view(trimmed).substr(0, eq));
        const std::string value = Trim(std::string_view(trimmed).substr(eq + 1));
        if (key == "UpdateBaseUrl") {
            // The list folder goes after it: no slash and no blank may be left at its end.
            std::string_view url = value;
            // Slashes and blanks are stripped in any mixture, so "host/files/ /" becomes
            // "host/files". The cast keeps bytes from 0x80 up from turning negative and passing as
            // blanks.
            while (!url.empty() &&
                   (url.back() == '/' || static_cast<unsigned char>(url.back()) <= 32))
                url.remove_suffix(1);
            s.updateBaseUrl = url;
        } else if (key == "NewsPageUrl") {
            s.newsPageUrl = value;
        } else if (key == "ArchivePassword") {
            s.archivePassword = value;
        } else if (key == "LaunchTokenLog") {
            s.launchTokenLog = value;
        } else if (key == "LaunchToken") {
            s.launchToken = value;
        } else if (key == "BrowserPath") {
            s.browserPath = value;
        } else if (key == "ConnectTimeoutSeconds") {
            // The fallback is the value held so far, not the built-in one: after a line with 20, a
            // second line with "x" leaves 20.
            s.connectTimeoutSeconds = positiveNumber(value, s.connectTimeoutSeconds);
        } else if (key == "StallTimeoutSeconds") {
            s.stallTimeoutSeconds = positiveNumber(value, s.stallTimeoutSeconds);
        } else if (key == "ListSizeLimitMiB") {
            s.listSizeLimitMiB = positiveNumber(value, s.listSizeLimitMiB);
        } else if (key == "Proxy") {
            s.proxy = value;
        } else if (key == "MaxDownloadKBps") {
            s.maxDownloadKBps = nonNegativeNumber(value, s.maxDownloadKBps);
        } else if (key == "ParallelDownloads") {
            // A number above the maximum is lowered to it, not refused.
            s.parallelDownloads =
                std::min(positiveNumber(value, s.parallelDownloads), kMaxParallelDownloads);
        } else if (key == "ReleasePublicKey") {
            s.releasePublicKey = value;
        }
    }
    return s;
}

DeploymentSettings LoadDeploymentSettings()
{
    // The file is read anew on each call; nothing is cached here.
    return LoadSettings(ExecutableFolder() / kSettingsFileName);
}

bool SendBrowserUserAgent()
{
    return build::kSendBrowserUserAgent;
}

bool SkipLauncherSelfUpdate()
{
    return build::kSkipLauncherSelfUpdate;
}

long long LauncherVersionNumber()
{
    return build::kLauncherVersion;
}

} // namespace kelra
