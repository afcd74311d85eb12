#pragma once
// A game with one large pack file published by kelra2publish into nginx, and installations that
// kelra2update brings up to date from it; nginx's log tells which requests moved how many bytes.

#include "kelra/publish/Publisher.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/NginxServer.h"
#include "kelra/test/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelra::test::chunked {

namespace fs = std::filesystem;

inline constexpr const char* kPassword = "Senha-de-demo-17b";
inline constexpr const char* kPack = "data/pack.bin";

inline std::string Noise(std::size_t size, std::uint64_t seed)
{
    std::string out(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 32);
    }
    return out;
}

struct Logged
{
    std::string path;
    int status = 0;
    std::int64_t bytes = 0;
    std::string range;
};

class ChunkedSite
{
public:
    ChunkedSite()
        : m_nginx([this] {
              fs::create_directories(m_dir / "www");
              return m_dir / "www";
          }())
    {
        m_dir.write("launcher/kelra2launcher", "the launcher, build 1");
        m_dir.write("ZulLauncher-image", "the updater image");
        m_dir.write("game/readme.txt", "release 1\n");
    }

    void setPack(const std::string& bytes) { m_dir.write(std::string("game/") + kPack, bytes); }
    void setReadme(const std::string& text) { m_dir.write("game/readme.txt", text); }
    std::string pack() const { return ReadFile(m_dir / "game" / kPack); }

    void publish(std::uint64_t chunkFrom = std::uint64_t{1} << 20)
    {
        kelra::publish::PublishConfig c;
        c.gameFolder = m_dir / "game";
        c.outputFolder = m_dir / "www";
        c.baseUrl = m_nginx.baseUrl();
        c.archivePassword = kPassword;
        c.launcherExecutable = m_dir / "launcher/kelra2launcher";
        c.lastVersion = "2001";
        c.currentVersion = "2.0.0.1";
        c.chunkFromBytes = chunkFrom;
        kelra::publish::Publish(c);
    }

    // A new installation named `name`, with `extra` settings lines.
    fs::path install(const std::string& name, const std::string& extra = {})
    {
        const fs::path folder = m_dir / name;
        fs::create_directories(folder);
        fs::copy_file(m_dir / "launcher/kelra2launcher", folder / "kelra2launcher",
                      fs::copy_options::overwrite_existing);
        m_dir.write(name + "/kelra2.settings", "UpdateBaseUrl = " + m_nginx.baseUrl() +
                                                   "\nArchivePassword = " + kPassword + "\n" +
                                                   extra);
        return folder;
    }

    std::vector<std::string> argv(const fs::path& folder) const
    {
        return {KELRA2UPDATE, "--updater-image", (m_dir / "ZulLauncher-image").string(),
                folder.string()};
    }
    ProcessResult update(const fs::path& folder)
    {
        forgetRequests();
        return RunProcess(argv(folder), {"LC_ALL=C.UTF-8"}, std::chrono::seconds(240));
    }

    // Empties nginx's log in place (nginx keeps it open).
    void forgetRequests() const { std::ofstream(m_nginx.accessLog(), std::ios::trunc).close(); }

    // Every request nginx logged; the run's last request (the one that proves every earlier one
    // was logged) is a list, logged before the process ends.
    std::vector<Logged> requests() const
    {
        static const std::regex line(R"re(^"GET (\S+)" (\d+) (\d+) "([^"]*)" ".*"$)re");
        std::vector<Logged> out;
        std::ifstream in(m_nginx.accessLog());
        std::string text;
        std::smatch m;
        while (std::getline(in, text))
            if (std::regex_match(text, m, line))
                out.push_back({m[1], std::stoi(m[2]), std::stoll(m[3]), m[4]});
        return out;
    }

    // The objects of the chunk store.
    std::set<std::string> storeObjects() const
    {
        std::set<std::string> out;
        const fs::path store = m_dir / "www/update/chunks";
        if (fs::exists(store))
            for (const auto& e : fs::recursive_directory_iterator(store))
                if (e.is_regular_file())
                    out.insert(fs::relative(e.path(), store).generic_string());
        return out;
    }
    fs::path storeObject(const std::string& rel) const { return m_dir / "www/update/chunks" / rel; }
    // The index's object for the pack, as chunks.ini names it.
    std::string indexObject() const
    {
        const std::string list =
            ReadFile(kelra::publish::ReleaseFolder(m_dir / "www") / "inc/chunks.ini");
        const auto name = list.substr(list.rfind('|') + 1, 64);
        return name.substr(0, 2) + "/" + name;
    }

    // Waits until nginx logged a request matching `path` (it logs once it is done with one).
    bool waitForRequest(const std::string& path) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto all = requests();
            if (std::any_of(all.begin(), all.end(), [&](const Logged& l) { return l.path == path; }))
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const TempDir& dir() const { return m_dir; }
    const NginxServer& nginx() const { return m_nginx; }

private:
    TempDir m_dir;
    NginxServer m_nginx;
};

inline bool IsChunk(const Logged& l) { return l.path.starts_with("/update/chunks/"); }
// The pack as a whole file: its object (the release's only ".bin") or, in the fixed layout, its
// path.
inline bool IsPackFile(const Logged& l)
{
    return (l.path.starts_with("/update/objects/") && l.path.ends_with(".bin")) ||
           l.path.ends_with(std::string("/files/") + kPack);
}

} // namespace kelra::test::chunked
