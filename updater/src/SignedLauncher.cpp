/*
 * Checks the downloaded launcher against the signed release before handing back the list's text.
 * The key is parsed first, then the manifest is accepted, the list fetched, and the url in it used
 * to find the launcher's manifest entry. A temp.data that is there must match that entry; a
 * mismatch throws ReleaseRefused instead of returning.
 */
#include "SignedLauncher.h"

#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/core/update/SignedRelease.h"

#include <system_error>

namespace kelra {

namespace fs = std::filesystem;
namespace lines = update::release_lines;

namespace {

// Size is tested before the digest so that a wrong length gets its own log line: for an entry of
// 1000 bytes, 1001 is too long, 999 too short. An unreadable size counts as too short.
void CheckAgainstEntry(const fs::path& file, const release::ManifestEntry& entry)
{
    const std::string name = PathToUtf8(file.filename());
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec)
        throw update::ReleaseRefused(lines::TooShort(name, entry.size));
    if (size > static_cast<std::uintmax_t>(entry.size))
        throw update::ReleaseRefused(lines::TooLong(name, entry.size));
    if (size < static_cast<std::uintmax_t>(entry.size))
        throw update::ReleaseRefused(lines::TooShort(name, entry.size));
    if (!update::FileMatchesEntry(file, entry))
        throw update::ReleaseRefused(lines::WrongDigest(name));
}

} // namespace

std::string VerifySignedLauncher(HttpClient& http, const SignedLauncherSetup& setup,
                                 const fs::path& temp)
{
    release::PublicKey key{};
    if (!release::ParsePublicKey(setup.publicKey, key))
        throw update::ReleaseRefused(lines::KeyUnreadable());
    update::SignedRelease release(http, {setup.updateBaseUrl, setup.requestStamp, true}, key,
                                  setup.acceptedSequenceFile);
    // Read only: the run that downloaded temp.data accepted this release already.
    release.acceptManifest(false);
    std::string body = release.fetchList("zullauncher.ini");
    const release::ManifestEntry& entry = release.entryFor(ParseZulLauncher(body).url);
    std::error_code ec;
    // Without a download the updater says so as it always does.
    if (fs::exists(temp, ec))
        CheckAgainstEntry(temp, entry);
    return body;
}

} // namespace kelra
