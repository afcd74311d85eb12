/*
 * Runs the update engine against fakes and a temporary installation folder. The EngineRig
 * constructor writes a launcher and publishes lists that agree with it; a test then alters single
 * answers through list, failList and file, or changes settings. After that, run or
 * runUntilTerminated builds the engine and starts it at CheckServerActive. What happened can be
 * read from the fakes, logLines and the panel's events.
 */
#pragma once
// One installation folder, one launcher, one set of fakes and the engine over them.

#include "UpdateFakes.h"
#include "kelra/common/ServerLists.h"
#include "kelra/core/update/UpdateEngine.h"
#include "kelra/test/TempDir.h"

#include <memory>

namespace kelra::test {

// Keeps each panel call as one line of text in call order, such as "bar1 50/200" for bar 1. A
// replaced list is recorded with its line count only, an appended line with its text.
class RecordingPanel : public update::UpdatePanel
{
public:
    void listReplaced(update::WorkList list, const std::vector<std::string>& lines) override
    {
        record(std::string("replace ") + update::WorkListName(list) + " " +
               std::to_string(lines.size()));
    }
    void listAppended(update::WorkList list, const std::string& line) override
    {
        record(std::string("append ") + update::WorkListName(list) + " " + line);
    }
    void listFrontRemoved(update::WorkList list) override
    {
        record(std::string("pop ") + update::WorkListName(list));
    }
    void barChanged(int bar, std::int64_t position, std::int64_t maximum) override
    {
        record("bar" + std::to_string(bar) + " " + std::to_string(position) + "/" +
               std::to_string(maximum));
    }
    void record(std::string event)
    {
        // Compares the whole text and throws before storing, so a refused event is missing from
        // events.
        if (event == throwOn)
            throw std::runtime_error("panel refused " + event);
        events.push_back(std::move(event));
    }
    std::vector<std::string> events;
    std::string throwOn; // an event that throws instead of being shown
};

// The clock and errorLog callbacks capture this, so a rig must stay where it was constructed and
// not be copied or moved.
struct EngineRig
{
    inline static const std::string kBase = "http://update.test";
    inline static const std::string kLauncherContent = "launcher build 1";

    TempDir dir;
    FakeHttp http;
    FakeArchiveReader archives;
    RecordingPage page;
    InlineUiQueue ui;
    FakeTaskbar taskbar;
    FakeSystem system;
    FakeUpdaterImage updater;
    RecordingPanel panel;
    ManualClock clock;
    std::vector<std::string> logLines;
    update::UpdateSettings settings;
    // Declared last so that it is destroyed first, while the fakes it was given still exist.
    std::unique_ptr<update::UpdateEngine> engine;

    EngineRig()
    {
        dir.write("kelra2launcher", kLauncherContent);
        system.exe = dir / "kelra2launcher";
        settings.updateBaseUrl = kBase;
        settings.archivePassword = "pässwort";
        settings.installFolder = dir.path();
        settings.launcherExecutable = system.exe;
        settings.requestStamp = "15122026114500";
        settings.progressInterval = std::chrono::milliseconds(0);
        // Each reading moves the time on by 500 ms, so time passes without sleeping: three
        // readings span one second from first to last.
        settings.clock = [this] {
            clock.now += std::chrono::milliseconds(500);
            return clock.now;
        };
        settings.errorLog = [this](const std::string& line) { logLines.push_back(line); };
        settings.decimalSeparator = '.';
        // A server that finds everything in order.
        list("active.ini", "1");
        // The checksum comes from the same constant as the file on disk; a test that changes one
        // of the two makes the launcher look outdated.
        list("zullauncher.ini", kBase + "/dl/kelra2launcher|" + Crc(kLauncherContent) + "\r\n");
        list("folders.ini", "");
        list("files.ini", "");
        list("current_version.ini", "Version=2.0.7");
    }

    static std::string listUrl(const std::string& name)
    {
        return kBase + std::string(kListFolder) + name;
    }
    void list(const std::string& name, std::string body)
    {
        http.answer(listUrl(name), std::move(body));
    }
    void failList(const std::string& name) { http.fail(listUrl(name)); }
    // kBase has no trailing slash, so urlPath must begin with one, as in "/dl/kelra2launcher".
    void file(const std::string& urlPath, std::string body)
    {
        http.answer(kBase + urlPath, std::move(body));
    }

    // Replaces any earlier engine, which leaves references from a previous call dangling. Change
    // settings before calling this.
    update::UpdateEngine& make()
    {
        engine = std::make_unique<update::UpdateEngine>(
            update::UpdateParts{http, archives, page, ui, taskbar, system, updater, &panel},
            settings);
        return *engine;
    }

    // Starts a fresh engine each time, but the fakes, recorded events and clock carry on from the
    // previous run.
    update::UpdateEnd run()
    {
        make();
        return engine->CheckServerActive();
    }

    // Runs a sequence that ends in the hand-over; true when the engine asked to end the process.
    bool runUntilTerminated()
    {
        make();
        try {
            // Only TerminatedForTest is caught; any other exception reaches the test, and an
            // ordinary return means false.
            engine->CheckServerActive();
        } catch (const TerminatedForTest&) {
            return true;
        }
        return false;
    }
};

} // namespace kelra::test
