#pragma once
// An installation and its update server for the continued-download suite: nginx serving the
// lists and the files (signed when asked), kelra2update run or killed against them, files made
// at test time and compared without holding them in memory, and nginx's log of file requests.

#include "SignedCatalogue.h"
#include "UpdateFakes.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/core/release/Manifest.h"
#include "kelra/core/release/Sha256.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/NginxServer.h"
#include "kelra/test/TempDir.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kelra::test::resume {

namespace fs = std::filesystem;

inline constexpr std::int64_t kMiB = std::int64_t{1} << 20;
inline const std::string kLauncher = "launcher build 7\n";
inline const std::string kBigPath = "/files/data/big.bin";

inline const release::PrivateKey kKey = [] {
    release::PrivateKey key{};
    key.fill(11);
    return key;
}();

// A file made for the test, known by its size and digests rather than held in memory.
struct MadeFile
{
    std::int64_t size = 0;
    std::string crc;
    release::Sha256Digest sha256{};
};

// `size` bytes of a sequence with no short period (a byte lost, repeated or flipped shows),
// different for each seed.
inline MadeFile MakeFile(const fs::path& path, std::int64_t size, std::uint64_t seed)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> words(static_cast<std::size_t>(kMiB / 8));
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    Crc32Accumulator crc;
    release::Sha256Accumulator sha;
    for (std::int64_t left = size; left > 0;) {
        for (auto& word : words) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const auto n = static_cast<std::size_t>(std::min(left, kMiB));
        const auto bytes = std::as_bytes(std::span(words)).first(n);
        crc.update(bytes);
        sha.update(bytes);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
        left -= static_cast<std::int64_t>(n);
    }
    out.close();
    return {size, CrcText(crc.value()), sha.value()};
}

inline bool SameBytes(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec)
        return false;
    std::ifstream inA(a, std::ios::binary);
    std::ifstream inB(b, std::ios::binary);
    std::vector<char> bufA(static_cast<std::size_t>(kMiB));
    std::vector<char> bufB(bufA.size());
    while (inA && inB) {
        inA.read(bufA.data(), static_cast<std::streamsize>(bufA.size()));
        inB.read(bufB.data(), static_cast<std::streamsize>(bufB.size()));
        if (inA.gcount() != inB.gcount() ||
            !std::equal(bufA.begin(), bufA.begin() + inA.gcount(), bufB.begin()))
            return false;
    }
    return true;
}

inline std::int64_t SizeOf(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<std::int64_t>(size);
}

// A request of a file as nginx logged it.
struct Logged
{
    std::string path;
    int status = 0;
    std::string range; // "-" when none was asked for
    std::string ifRange;
};

inline std::vector<Logged> FileRequests(const fs::path& accessLog)
{
    static const std::regex line(R"re(^"GET (/files/\S+)" (\d+) \d+ "([^"]*)" "(.*)"$)re");
    std::vector<Logged> out;
    std::ifstream in(accessLog);
    std::string text;
    std::smatch m;
    while (std::getline(in, text))
        if (std::regex_match(text, m, line))
            out.push_back({m[1], std::stoi(m[2]), m[3], m[4]});
    return out;
}

// An installation and the update server it follows: nginx serving the lists and the files,
// signed when asked to.
class ResumeRig
{
public:
    ResumeRig() : nginx(www.path())
    {
        dir.write("kelra2launcher", kLauncher);
        WriteFile(work / "ZulLauncher.image", "#!/bin/sh\nexit 0\n");
    }

    std::string url(const std::string& path) const { return nginx.baseUrl() + path; }

    // Publishes the lists naming these files ("url|save name|crc"), signed when a key is used.
    void publish(const std::vector<std::string>& files, bool signedRelease = false)
    {
        m_signed = signedRelease;
        list("active.ini", "1");
        list("zullauncher.ini", url("/bin/kelra2launcher") + "|" + Crc(kLauncher) + "\r\n");
        list("folders.ini", "data\r\n");
        list("current_version.ini", "Version=2.0.9\r\n");
        list("last_version.ini", "Version=2001\r\n");
        std::string catalogue;
        for (const auto& line : files)
            catalogue += line + "\r\n";
        list("files.ini", catalogue);
        if (m_signed) {
            // The installed launcher is the release's: the self-check compares it with its entry.
            describe(url("/bin/kelra2launcher"), static_cast<std::int64_t>(kLauncher.size()),
                     release::Sha256Of(kLauncher));
            DescribeInstalled(manifest, catalogue);
            manifest.sequence = 1;
            www.write(std::string(kListFolder).substr(1) + release::kManifestFileName,
                      release::SignManifest(manifest, kKey));
        }
    }
    void describe(const std::string& fileUrl, std::int64_t size, const release::Sha256Digest& sha)
    {
        const std::string path = release::ManifestPathOfUrl(fileUrl);
        std::erase_if(manifest.entries, [&](const auto& e) { return e.path == path; });
        manifest.entries.push_back({path, size, sha});
    }

    // kelra2.settings with these lines added.
    void settings(const std::string& extra)
    {
        std::string text = "UpdateBaseUrl=" + nginx.baseUrl() +
                           "\nConnectTimeoutSeconds=5\nStallTimeoutSeconds=10\n" + extra;
        if (m_signed)
            text += "ReleasePublicKey=" + release::PublicKeyText(release::PublicKeyOf(kKey)) + "\n";
        dir.write("kelra2.settings", text);
    }

    std::vector<std::string> argv() const
    {
        return {KELRA2UPDATE_PATH, "--updater-image", (work / "ZulLauncher.image").string(),
                dir.path().string()};
    }
    ProcessResult run() const
    {
        return RunProcess(argv(), {"LC_ALL=C.UTF-8"}, std::chrono::seconds(120));
    }

    // Starts the engine, kills it once `part` holds `bytes`, and returns the part's size after
    // the kill; -1 when the engine ended first.
    std::int64_t killWhenPartHolds(const fs::path& part, std::int64_t bytes) const
    {
        ChildProcess engine(argv(), {"LC_ALL=C.UTF-8"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (SizeOf(part) < bytes && std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(dir / "data/big.bin"))
                break; // it ended: the file arrived before the kill
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        engine.kill(SIGKILL);
        const ProcessResult end = engine.wait(std::chrono::seconds(10));
        return end.signal == SIGKILL ? SizeOf(part) : -1;
    }

    // nginx logs a request once it is done with it: a moment after the client saw the end of
    // the answer, or after the kill of a client that was still reading.
    void waitUntilLogged(const std::string& path) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto logged = [&] {
            const auto all = FileRequests(nginx.accessLog());
            return std::any_of(all.begin(), all.end(),
                               [&](const Logged& l) { return l.path == path; });
        };
        while (!logged() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Empties nginx's log in place (nginx keeps it open), once the run before has logged its
    // request of `path`.
    void forgetRequests(const std::string& path) const
    {
        waitUntilLogged(path);
        std::ofstream(nginx.accessLog(), std::ios::trunc).close();
    }
    std::vector<Logged> requestsOf(const std::string& path) const
    {
        waitUntilLogged(path);
        auto all = FileRequests(nginx.accessLog());
        std::erase_if(all, [&](const Logged& l) { return l.path != path; });
        return all;
    }

    TempDir www;
    TempDir dir;
    TempDir work;
    NginxServer nginx;
    release::Manifest manifest;

    // Serves one list (publish() writes them all); signed releases describe it.
    void list(const std::string& name, const std::string& body)
    {
        www.write(std::string(kListFolder).substr(1) + name, body);
        describe(url(std::string(kListFolder) + name), static_cast<std::int64_t>(body.size()),
                 release::Sha256Of(body));
    }

private:
    bool m_signed = false;
};

inline const std::filesystem::path kPart = "data/big.bin.kelrapart";
inline const std::filesystem::path kNote = "data/big.bin.kelraresume";

// The range a continued request asked for: its first byte, or -1.
inline std::int64_t RangeStart(const std::string& range)
{
    static const std::regex form(R"(bytes=(\d+)-)");
    std::smatch m;
    return std::regex_match(range, m, form) ? std::stoll(m[1]) : -1;
}

// The first value the page's file bar gets once the first of `total` items started.
inline std::string FirstFileBar(const std::string& output, int total)
{
    const auto lines = SplitLines(output);
    const std::string start = update::ProgressInfoScript(
        "<font color=ce5815>Baixando Arquivos 1 de " + std::to_string(total) + "...</font>");
    auto it = std::find(lines.begin(), lines.end(), start);
    it = std::find_if(it, lines.end(),
                      [](const std::string& l) { return l.starts_with("appSetProgressSize(1,"); });
    return it == lines.end() ? "" : *it;
}

} // namespace kelra::test::resume
