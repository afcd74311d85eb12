/*
 * Writes small settings files into a temporary folder, loads them and compares the fields with
 * expected values or with the built-in defaults. One test covers parsing of well-formed lines, one
 * the clean-up of the base URL, and one the values that are turned down. Defaults are mostly read
 * from DefaultSettings() instead of being repeated here, so changing one breaks only the few
 * checks that pin a literal.
 */
#include "kelra/common/Settings.h"
#include "kelra/test/TempDir.h"

#include <gtest/gtest.h>

namespace {

using kelra::LoadSettings;
using kelra::test::TempDir;

TEST(Settings, FileOverridesDefaultsAndSkipsComments)
{
    TempDir dir;
    // Each line carries one quirk: both comment marks, a CRLF ending, blanks around key and value,
    // an unknown key, and a value that itself holds an equals sign. StallTimeoutSeconds is left
    // out on purpose of the check below that an absent key keeps its default.
    const auto file = dir.write("kelra2.settings", "# comment\r\n"
                                                   "; another\n"
                                                   "UpdateBaseUrl = http://example.test:81// \n"
                                                   "NewsPageUrl=http://example.test/news\n"
                                                   "ArchivePassword= p=w \n"
                                                   "Unknown=1\n"
                                                   "ConnectTimeoutSeconds=5\n"
                                                   "ListSizeLimitMiB=2\n"
                                                   "Proxy = http://127.0.0.1:3128 \n"
                                                   "MaxDownloadKBps=300\n"
                                                   "ParallelDownloads=1\n"
                                                   "ReleasePublicKey = 00ff \n");
    const auto s = LoadSettings(file);
    EXPECT_EQ(s.updateBaseUrl, "http://example.test:81");
    EXPECT_EQ(s.newsPageUrl, "http://example.test/news");
    // Only the first equals sign separates key from value; the blanks around "p=w" go, the second
    // sign stays.
    EXPECT_EQ(s.archivePassword, "p=w");
    EXPECT_EQ(s.connectTimeoutSeconds, 5);
    EXPECT_EQ(s.stallTimeoutSeconds, kelra::DefaultSettings().stallTimeoutSeconds);
    // The file gives MiB and the accessor bytes: 2 becomes 2097152.
    EXPECT_EQ(s.listSizeLimitBytes(), 2 << 20);
    EXPECT_EQ(kelra::DefaultSettings().listSizeLimitBytes(), 64 << 20);
    EXPECT_EQ(s.proxy, "http://127.0.0.1:3128");
    EXPECT_EQ(s.maxDownloadBytesPerSecond(), 300 * 1024);
    EXPECT_EQ(kelra::DefaultSettings().proxy, "");
    EXPECT_EQ(kelra::DefaultSettings().maxDownloadKBps, 0);
    EXPECT_EQ(s.parallelDownloads, 1);
    EXPECT_EQ(kelra::DefaultSettings().parallelDownloads, 4);
    EXPECT_EQ(s.releasePublicKey, "00ff"); // checked by the engine, which refuses a non-key
    EXPECT_EQ(kelra::DefaultSettings().releasePublicKey, "");
}

// The base URL has the list folder put after it: a blank left before the slashes went would
// end up inside every list's address.
TEST(Settings, UpdateBaseUrlEndsWithNeitherSlashNorBlank)
{
    TempDir dir;
    // Blanks and slashes alternate, so one pass for each is not enough: trimming "81/ / " and then
    // its slashes would still leave "81/ ".
    for (const char* value :
         {"http://h.test:81 /", "http://h.test:81/ / ", "http://h.test:81\t//"}) {
        const auto file = dir.write("s", std::string("UpdateBaseUrl=") + value + "\n");
        EXPECT_EQ(LoadSettings(file).updateBaseUrl, "http://h.test:81") << value;
    }
}

TEST(Settings, MissingFileAndBadNumbersKeepDefaults)
{
    TempDir dir;
    const auto defaults = kelra::DefaultSettings();
    EXPECT_EQ(LoadSettings(dir / "missing").updateBaseUrl, defaults.updateBaseUrl);
    // "12x" must not pass as 12, and the last value exceeds a 32-bit integer.
    for (const char* value : {"abc", "", "-3", "0", "12x", "99999999999999"}) {
        const auto file = dir.write("s", std::string("ConnectTimeoutSeconds=") + value +
                                             "\nStallTimeoutSeconds=" + value +
                                             "\nListSizeLimitMiB=" + value +
                                             "\nMaxDownloadKBps=" + value +
                                             "\nParallelDownloads=" + value + "\n");
        const auto s = LoadSettings(file);
        EXPECT_EQ(s.connectTimeoutSeconds, defaults.connectTimeoutSeconds) << value;
        EXPECT_EQ(s.stallTimeoutSeconds, defaults.stallTimeoutSeconds) << value;
        EXPECT_EQ(s.listSizeLimitMiB, defaults.listSizeLimitMiB) << value;
        // Zero is a legal value for this key alone; the other four fall back to their defaults on
        // it.
        EXPECT_EQ(s.maxDownloadKBps, std::string(value) == "0" ? 0 : defaults.maxDownloadKBps)
            << value;
        EXPECT_EQ(s.parallelDownloads, defaults.parallelDownloads) << value;
    }
    // More than the engine is built for is the most it takes.
    const auto many = dir.write("s", "ParallelDownloads=500\n");
    // Too large a count is lowered to the limit, unlike 99999999999999 above, which gives the
    // default.
    EXPECT_EQ(LoadSettings(many).parallelDownloads, kelra::kMaxParallelDownloads);
}

} // namespace
