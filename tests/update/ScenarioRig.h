/*
 * Runs the update engine inside the test program with a real HTTP server, client and archive
 * reader, while fakes record what the window side is told. The constructor builds an installation
 * that is already current and serves a file list with nothing in it, so a run has no items to
 * fetch until a test adds routes and list lines. Tests change settings and lists first, then call
 * run(), then read the recordings, the folder or the engine, which is kept after the run.
 */
#pragma once
// The engine over the real HTTP client and archive reader, against a real server on loopback.
// Only the window side (page, queue, taskbar, system, updater image) stays fake.

#include "UpdateFakes.h"
#include "kelra/archive/LibarchiveReader.h"
#include "kelra/common/ServerLists.h"
#include "kelra/core/update/UpdateEngine.h"
#include "kelra/net/CurlHttpClient.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/TempDir.h"

#include <memory>
#include <string>

namespace kelra::test {

struct ScenarioRig
{
    inline static const std::string kLauncherContent = "launcher build 1\n";
    // Holds letters outside ASCII, so its bytes depend on the encoding: ahead_test.cpp packs its
    // archives with the Windows-1252 form.
    inline static const std::string kPassword = "Senha-Çoração!2";

    TempDir dir;
    HttpServer server;
    std::unique_ptr<CurlHttpClient> http;
    LibarchiveReader archives;
    RecordingPage page;
    InlineUiQueue ui;
    FakeTaskbar taskbar;
    FakeSystem system;
    FakeUpdaterImage updater;
    std::vector<std::string> logLines;
    update::UpdateSettings settings;
    // Declared last, so it is destroyed before the client and the fakes it was given.
    std::unique_ptr<update::UpdateEngine> engine;

    explicit ScenarioRig(std::chrono::seconds stall = std::chrono::seconds(30))
    {
        CurlHttpClientOptions options;
        options.connectTimeout = std::chrono::seconds(10);
        options.stallTime = stall;
        http = std::make_unique<CurlHttpClient>(options);
        dir.write("kelra2launcher", kLauncherContent);
        // The updater is in place already, so a run writes nothing unless an item needs it.
        const auto image = updater.bytes();
        dir.write("ZulLauncher", std::string(image.begin(), image.end()));
        std::filesystem::permissions(dir / "ZulLauncher",
                                     std::filesystem::perms::owner_exec |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
        system.exe = dir / "kelra2launcher";
        settings.updateBaseUrl = server.baseUrl();
        settings.archivePassword = kPassword;
        settings.installFolder = dir.path();
        settings.launcherExecutable = system.exe;
        settings.progressInterval = std::chrono::milliseconds(0);
        // A clock that stands still: rates read 0, so page calls are the same on every run.
        settings.clock = [] { return std::chrono::steady_clock::time_point{}; };
        // Captures this, so the rig must stay where it was built while an engine can still log.
        settings.errorLog = [this](const std::string& line) { logLines.push_back(line); };
        settings.decimalSeparator = '.';
        list("active.ini", "1");
        // The CRC is that of the launcher file written above, so the list and the installed
        // launcher agree.
        list("zullauncher.ini",
             server.url("/dl/kelra2launcher") + "|" + Crc(kLauncherContent) + "\r\n");
        list("folders.ini", "");
        list("files.ini", "");
        list("current_version.ini", "Version=2.0.7\r\n");
    }

    static std::string listPath(const std::string& name) { return std::string(kListFolder) + name; }
    void list(const std::string& name, std::string body)
    {
        server.route(listPath(name), HttpResponse::text(std::move(body)));
    }

    update::UpdateEnd run()
    {
        // Each call replaces the engine, so the state and lists read afterwards belong to the last
        // run.
        engine = std::make_unique<update::UpdateEngine>(
            update::UpdateParts{*http, archives, page, ui, taskbar, system, updater, nullptr},
            settings);
        return engine->CheckServerActive();
    }

    // False means that the run returned by itself; an exception of another type passes through to
    // the test.
    bool runUntilTerminated()
    {
        try {
            run();
        } catch (const TerminatedForTest&) {
            return true;
        }
        return false;
    }

    std::vector<std::string> downloadPaths() const
    {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            // Drops requests whose path begins with the list folder: find gives 0 for exactly
            // those, and npos or a later position for the rest.
            if (r.path.find(kListFolder) != 0)
                out.push_back(r.path);
        }
        return out;
    }
};

} // namespace kelra::test
