#pragma once
// A small game build, a launcher file and a publishing configuration in one temp folder.

#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/publish/Publisher.h"
#include "kelra/test/TempDir.h"

#include <filesystem>
#include <map>
#include <string>

namespace kelra::test {

inline constexpr const char* kPassword = "Demo-Pass-1234567"; // 17 ASCII bytes: 7z takes them as is

struct PublishFixture
{
    TempDir dir;

    PublishFixture()
    {
        dir.write("game/readme.txt", "hello\n");
        dir.write("game/data/a.bin", std::string(70000, 'a') + "tail");
        dir.write("game/data/sub/b.txt", "bee");
        dir.write("game/pack/maps/m1.map", "map one");
        dir.write("game/pack/top.dat", "top");
        dir.write("game/caf\xc3\xa9 x.txt", "accented");
        dir.write("game/bin/tool", "#!/bin/sh\necho tool\n");
        std::filesystem::permissions(dir / "game/bin/tool", std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
        std::filesystem::create_directories(dir / "game/empty");
        dir.write("launcher/kelra2launcher", "launcher v1");
    }

    kelra::publish::PublishConfig config() const
    {
        kelra::publish::PublishConfig c;
        c.gameFolder = dir / "game";
        c.outputFolder = dir / "out";
        c.baseUrl = "http://127.0.0.1:8080";
        c.archivePassword = kPassword;
        c.packFolders = {"data", "pack"};
        c.launcherExecutable = dir / "launcher/kelra2launcher";
        c.lastVersion = "2001";
        c.currentVersion = "2.0.0.1";
        return c;
    }

    std::filesystem::path release() const { return kelra::publish::ReleaseFolder(dir / "out"); }
    std::string list(const std::string& name) const { return ReadFile(release() / "inc" / name); }

    // The URL's path ("/update/...") of each download files.ini names, by installed path, and
    // of the launcher; and where the publication keeps the bytes of such a path.
    std::map<std::string, std::string> downloads() const
    {
        std::map<std::string, std::string> out;
        for (const auto& line : SplitLines(list("files.ini"))) {
            const auto e = ParseCatalogueLine(line);
            out[e.local] = e.url.substr(e.url.find("/update/"));
        }
        return out;
    }
    std::string launcherDownload() const
    {
        const std::string url = ParseZulLauncher(list("zullauncher.ini")).url;
        return url.substr(url.find("/update/"));
    }
    std::filesystem::path served(const std::string& urlPath) const
    {
        return dir / "out" / std::filesystem::path(urlPath.substr(1));
    }
    std::filesystem::path download(const std::string& local) const
    {
        return served(downloads().at(local));
    }
};

} // namespace kelra::test
