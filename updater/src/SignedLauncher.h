#pragma once
// The updater's side of a signed release: before temp.data may replace the launcher, the
// manifest is fetched and checked (its key, and a sequence not below the one this machine
// accepted, which the updater only reads), zullauncher.ini must be the list it signed, and
// temp.data the launcher it names (size and SHA-256). A CRC-32 alone would take any body made
// to match it.

#include "kelra/core/HttpClient.h"

#include <filesystem>
#include <string>

namespace kelra {

struct SignedLauncherSetup
{
    std::string publicKey; // the ReleasePublicKey setting
    std::string updateBaseUrl;
    std::string requestStamp;
    std::filesystem::path acceptedSequenceFile;
};

// zullauncher.ini's body, once it and temp.data (when there is one) matched the manifest.
// Throws update::ReleaseRefused with the log line, HttpError when a request failed.
std::string VerifySignedLauncher(HttpClient& http, const SignedLauncherSetup& setup,
                                 const std::filesystem::path& temp);

} // namespace kelra
