#pragma once
// A game build published with a release key, nginx serving it, and an installation that the
// engine's command line (kelra2update) updates: the fixture of the signed-release suites.
#include "GameBuild.h"
#include "PublishFixture.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/core/release/Manifest.h"
#include "kelra/core/update/SignedRelease.h"
#include "kelra/publish/Publisher.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/ForgeCrc.h"
#include "kelra/test/NginxServer.h"
#include "kelra/test/TempDir.h"

#include <functional>
#include <map>
#include <memory>

namespace kelra::test::signed_site {

namespace fs = std::filesystem;
namespace lines = kelra::update::release_lines;
using kelra::test::ReadFile;
using kelra::test::WriteFile;

inline constexpr const char* kPassword = "Senha-de-demo-17b";
inline const std::string kRelease = "update/vardo_2.0.0.1/";
inline const std::string kReadmeLocal = "readme.txt"; // a plain download
inline const std::string kSecondReadme = "Vardo2 demo build, second release\n";

// Relative path -> content ("/" for a folder); the engine's log, the accepted sequence and the
// scan's records of verified files (the launcher's own state, checked on their own) left out.
inline std::map<std::string, std::string> tree(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const auto rel = fs::relative(e.path(), root).generic_string();
        if (rel != "kelra2update.err" && rel != "launcher/accepted-release" &&
            rel != "launcher/verified-files")
            out[rel] = e.is_directory() ? "/" : ReadFile(e.path());
    }
    return out;
}

// The paths whose content differs between two trees, one a line.
inline std::string differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b)
{
    std::string out;
    for (const auto& [path, content] : a)
        if (!b.count(path) || b.at(path) != content)
            out += path + "\n";
    for (const auto& [path, content] : b)
        if (!a.count(path))
            out += path + " (new)\n";
    return out;
}

inline std::string CrcOf(const std::string& bytes)
{
    return kelra::CrcText(~kelra::CRC32Update(0xFFFFFFFFu, bytes.data(), bytes.size()));
}

// A game build published with a release key, nginx serving it, and an installation.
class SignedSite
{
public:
    SignedSite()
    {
        kelra::test::WriteGameBuild(m_dir / "game", 2);
        m_dir.write("launcher/kelra2launcher", "the launcher, build 1");
        m_dir.write("ZulLauncher-image", "the updater image");
        fs::create_directories(m_dir / "www");
        fs::create_directories(m_dir / "keys");
        m_nginx = std::make_unique<kelra::test::NginxServer>(m_dir / "www");
        publicKey = kelra::publish::WriteNewSigningKey(key());
        fs::create_directories(m_dir / "install");
        fs::copy_file(m_dir / "launcher/kelra2launcher", m_dir / "install/kelra2launcher");
        useKey(true);
    }

    fs::path key() const { return m_dir / "keys/release.key"; }
    fs::path path(const std::string& rel) const { return m_dir / rel; }
    fs::path served(const std::string& rel) const { return m_dir / "www" / rel; }
    fs::path install() const { return m_dir / "install"; }

    // The manifest's name (the URL's path) of the download the served files.ini names for an
    // installed path, and of the launcher that zullauncher.ini names.
    std::string download(const std::string& local) const
    {
        for (const auto& line : kelra::SplitLines(ReadFile(served(kRelease + "inc/files.ini")))) {
            const auto e = kelra::ParseCatalogueLine(line);
            if (e.local == local)
                return kelra::release::ManifestPathOfUrl(e.url);
        }
        throw std::runtime_error(local + ": not in files.ini");
    }
    std::string launcherDownload() const
    {
        return kelra::release::ManifestPathOfUrl(
            kelra::ParseZulLauncher(ReadFile(served(kRelease + "inc/zullauncher.ini"))).url);
    }
    std::string readme() const { return download(kReadmeLocal); }

    // The players' settings, with or without the release key.
    void useKey(bool on)
    {
        m_dir.write("install/kelra2.settings",
                    "UpdateBaseUrl = " + m_nginx->baseUrl() + "\nArchivePassword = " + kPassword +
                        "\n" + (on ? "ReleasePublicKey = " + publicKey + "\n" : ""));
    }

    // sequence 0: the publisher's own (one more than the published release's); expiresInDays
    // 0: no expiry.
    kelra::publish::PublishReport publish(const fs::path& keyFile, std::uint64_t sequence = 0,
                                          int expiresInDays = 0)
    {
        kelra::publish::PublishConfig c;
        c.gameFolder = m_dir / "game";
        c.outputFolder = m_dir / "www";
        c.baseUrl = m_nginx->baseUrl();
        c.archivePassword = kPassword;
        c.packFolders = {"data", "pack"};
        c.launcherExecutable = m_dir / "launcher/kelra2launcher";
        c.lastVersion = "2001";
        c.currentVersion = "2.0.0.1";
        c.signingKeyFile = keyFile;
        c.sequence = sequence;
        c.expiresInDays = expiresInDays;
        return kelra::publish::Publish(c);
    }

    kelra::test::ProcessResult update()
    {
        fs::remove(install() / "kelra2update.err");
        return kelra::test::RunProcess({KELRA2UPDATE, "--updater-image",
                                        (m_dir / "ZulLauncher-image").string(), install().string()},
                                       {}, std::chrono::seconds(240));
    }

    std::string log() const
    {
        const fs::path file = install() / "kelra2update.err";
        return fs::exists(file) ? ReadFile(file) : "";
    }

    // The served manifest, re-signed with the release key after `change`.
    void resign(const std::function<void(kelra::release::Manifest&)>& change)
    {
        const fs::path file = served(kRelease + "inc/release.manifest");
        const auto key = kelra::release::ParsePrivateKeyFile(ReadFile(this->key()));
        auto manifest =
            kelra::release::VerifyManifest(ReadFile(file), kelra::release::PublicKeyOf(key));
        change(manifest);
        WriteFile(file, kelra::release::SignManifest(manifest, key));
    }

    std::string publicKey;

private:
    kelra::test::TempDir m_dir;
    std::unique_ptr<kelra::test::NginxServer> m_nginx;
};

} // namespace kelra::test::signed_site
