// The deployment settings file as both programs read it at start-up.

#include "FuzzCheck.h"
#include "kelra/common/Settings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One file per fuzzing process, rewritten for each input.
const fs::path& SettingsFile()
{
    // Built at the first call and kept, so each later input goes through the same path.
    static const fs::path file = kelra::fuzz::ScratchFolder("settings") / kelra::kSettingsFileName;
    return file;
}

bool Trimmed(const std::string& text)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // count as 32 or below.
    return text.empty() || (static_cast<unsigned char>(text.front()) > 32 &&
                            static_cast<unsigned char>(text.back()) > 32);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        // The inner block closes the stream, and so flushes it, before LoadSettings opens the
        // file. Truncating keeps the tail of a longer earlier input out of this one.
        std::ofstream out(SettingsFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            std::abort();
    }
    const kelra::DeploymentSettings s = kelra::LoadSettings(SettingsFile());
    KELRA_FUZZ_CHECK(s.connectTimeoutSeconds > 0 && s.stallTimeoutSeconds > 0);
    // The byte figure is checked beside the configured one because scaling a large limit up could
    // wrap it to zero or below.
    KELRA_FUZZ_CHECK(s.listSizeLimitMiB > 0 && s.listSizeLimitBytes() > 0);
    KELRA_FUZZ_CHECK(s.maxDownloadKBps >= 0 && s.maxDownloadBytesPerSecond() >= 0);
    KELRA_FUZZ_CHECK(s.parallelDownloads >= 1 &&
                     s.parallelDownloads <= kelra::kMaxParallelDownloads);
    KELRA_FUZZ_CHECK(s.updateBaseUrl.empty() || s.updateBaseUrl.back() != '/');
    for (const std::string* text : {&s.updateBaseUrl, &s.newsPageUrl, &s.archivePassword,
                                    &s.launchTokenLog, &s.launchToken, &s.browserPath, &s.proxy,
                                    &s.releasePublicKey}) {
        // Text values come out with their ends trimmed and on a single line, whatever bytes the
        // file held.
        KELRA_FUZZ_CHECK(Trimmed(*text));
        KELRA_FUZZ_CHECK(text->find('\n') == std::string::npos);
    }
    return 0;
}
