#pragma once
// Deployment settings, read by both programs from "kelra2.settings" beside the executables.
// Lines "Key=Value" ('#' or ';' starts a comment line); unknown keys are ignored. URLs have
// build-time defaults; the archive password and the launch tokens have none.

#include <cstdint>
#include <filesystem>
#include <string>

namespace kelra {

inline constexpr const char* kSettingsFileName = "kelra2.settings";
inline constexpr int kMaxParallelDownloads = 16;

struct DeploymentSettings
{
    std::string updateBaseUrl;   // UpdateBaseUrl: scheme and host, no trailing "/"
    std::string newsPageUrl;     // NewsPageUrl
    std::string archivePassword; // ArchivePassword (UTF-8 here; handed to archives as cp1252)
    std::string launchTokenLog;  // LaunchTokenLog: used with " --enablelog"
    std::string launchToken;     // LaunchToken: used alone
    std::string browserPath;     // BrowserPath: empty = find one
    int connectTimeoutSeconds = 15;
    int stallTimeoutSeconds = 30;
    int listSizeLimitMiB = 64; // ListSizeLimitMiB: a longer server list fails its request
    std::string proxy;         // Proxy: empty = the environment's http_proxy/https_proxy/no_proxy
    int maxDownloadKBps = 0;   // MaxDownloadKBps: all downloads together, KiB/s; 0 = no cap
    // ParallelDownloads: queued items transferring at once (1 = one at a time); at most
    // kMaxParallelDownloads.
    int parallelDownloads = 4;
    // ReleasePublicKey: the release key (64 hex digits); empty = releases are not signed.
    std::string releasePublicKey;

    std::int64_t listSizeLimitBytes() const { return std::int64_t{listSizeLimitMiB} << 20; }
    std::int64_t maxDownloadBytesPerSecond() const { return std::int64_t{maxDownloadKBps} << 10; }
};

DeploymentSettings DefaultSettings();
// Defaults overridden by the file when it exists (a missing file is not an error).
DeploymentSettings LoadSettings(const std::filesystem::path& file);
// LoadSettings of kSettingsFileName beside the executable.
DeploymentSettings LoadDeploymentSettings();

// Build options.
bool SendBrowserUserAgent();
bool SkipLauncherSelfUpdate();
long long LauncherVersionNumber();

} // namespace kelra
