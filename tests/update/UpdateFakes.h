/*
 * Replaces the engine's surroundings with objects that answer from fields a test sets and record
 * what they were asked. Program starts, HTTP requests and extractions are recorded before a set
 * failure is thrown, so failed calls show too; the page keeps only the scripts it accepted. Work
 * posted to the queue runs at once in the posting thread, so an exception from a page script or a
 * termination travels back through the queue to whoever posted it. Tests set the fields before a
 * run and read the records after it.
 */
#pragma once
// Fakes at the core's interfaces for the update engine's logic tests. Scenario tests use the
// real HTTP client and archive reader instead and keep only the window-side fakes.

#include "kelra/common/Crc32.h"
#include "kelra/core/ArchiveReader.h"
#include "kelra/core/HttpClient.h"
#include "kelra/core/Page.h"
#include "kelra/core/System.h"
#include "kelra/core/Taskbar.h"
#include "kelra/core/UiQueue.h"
#include "kelra/core/UpdaterImage.h"
#include "kelra/core/update/UpdateEngine.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelra::test {

// Thrown by FakeSystem::terminateSelf. Deliberately not a std::exception, so nothing in the
// engine that catches its own failures can swallow it.
struct TerminatedForTest
{
};

class RecordingPage : public Page
{
public:
    void runScript(const std::string& code) override
    {
        std::lock_guard lock(m_mutex);
        if (failOn && code == *failOn)
            throw std::runtime_error("page refused the script");
        m_scripts.push_back(code);
    }
    std::vector<std::string> scripts() const
    {
        // Returns a copy under the lock, so the caller can go through it while other threads still
        // run scripts.
        std::lock_guard lock(m_mutex);
        return m_scripts;
    }
    std::optional<std::string> failOn; // a script that throws instead of running

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_scripts;
};

class InlineUiQueue : public UiQueue
{
public:
    void post(std::function<void()> work) override
    {
        ++posts;
        // The refused post is counted too. With failAfter 2, posts 1 and 2 run and the third
        // throws, since 3 > 2; with 0 the first already throws.
        if (failAfter >= 0 && posts > failAfter)
            throw std::runtime_error("queue refused the work");
        work();
    }
    int posts = 0;
    int failAfter = -1; // >= 0: posts after this many throw
};

class FakeTaskbar : public Taskbar
{
public:
    bool ready() const override { return isReady; }
    // A taskbar that is not ready still records the call and only answers false, so a test can see
    // whether it was called anyway.
    bool setState(int state) override
    {
        calls.push_back("state " + std::to_string(state));
        return isReady;
    }
    bool setProgress(std::uint64_t completed, std::uint64_t total) override
    {
        calls.push_back("progress " + std::to_string(completed) + "/" + std::to_string(total));
        return isReady;
    }
    bool isReady = true;
    std::vector<std::string> calls;
};

class FakeSystem : public System
{
public:
    std::filesystem::path executablePath() const override { return exe; }
    bool windowExists(const std::string& title) const override
    {
        if (windowLookupFails)
            throw std::runtime_error("no display");
        for (const auto& t : windows) {
            if (t == title)
                return true;
        }
        return false;
    }
    int shellRun(const std::filesystem::path& file, const std::string& parameters,
                 unsigned options) override
    {
        runs.push_back({file, parameters, options});
        if (shellRunThrows)
            throw std::runtime_error("the start broke down");
        return shellRunResult;
    }
    // Throwing keeps the promise not to return without ending the test program. The count shows
    // that the end was asked for, even if the exception is caught on the way.
    [[noreturn]] void terminateSelf() override
    {
        ++terminations;
        throw TerminatedForTest{};
    }

    struct Run
    {
        std::filesystem::path file;
        std::string parameters;
        unsigned options = 0;
    };
    std::filesystem::path exe;
    std::vector<std::string> windows;
    bool windowLookupFails = false;
    int shellRunResult = 0;
    bool shellRunThrows = false;
    std::vector<Run> runs;
    int terminations = 0;
};

class FakeUpdaterImage : public UpdaterImage
{
public:
    // CRC-32 in its usual form, all ones at the start and inverted at the end: the same sum as
    // Crc() below, so the two can be compared.
    explicit FakeUpdaterImage(std::string content = "#!/bin/sh\necho updater\n")
        : m_bytes(content.begin(), content.end()),
          m_crc(CrcText(CRC32Update(0xFFFFFFFFu, content.data(), content.size()) ^ 0xFFFFFFFFu))
    {}
    std::span<const unsigned char> bytes() const override { return m_bytes; }
    std::string crcText() const override { return m_crc; }

private:
    std::vector<unsigned char> m_bytes;
    std::string m_crc;
};

// An HTTP client answering from a table. Keys are URLs without their query.
class FakeHttp : public HttpClient
{
public:
    struct Answer
    {
        std::string body;
        bool fails = false;
        // Only what workBegin is told; the body sent stays the same, so a test can announce a size
        // that differs from it.
        std::int64_t announced = -1;      // -1: the body's size
        std::size_t chunk = 0;            // 0: one chunk
        // Checked only between chunks: a body of 10 bytes with chunk 4 and a limit of 6 delivers 8
        // bytes and then breaks. Sent as one chunk, the same body arrives whole, as it ends before
        // the next check.
        std::int64_t failAfterBytes = -1; // >= 0: the transfer breaks after that many bytes
    };
    struct Request
    {
        std::string kind; // "list" or "download"
        std::string url;
        HttpHeaders headers;
    };

    void answer(const std::string& url, std::string body)
    {
        // Replaces the whole entry, so chunk or failAfterBytes must be set after this call. The
        // URL must come without its query, since find() cuts the query only off the requested one.
        answers[url] = Answer{std::move(body)};
    }
    void fail(const std::string& url) { answers[url] = Answer{"", true}; }

    std::string fetchText(const std::string& url, const HttpHeaders& headers) override
    {
        requests.push_back({"list", url, headers});
        const auto& a = find(url);
        return a.body;
    }

    void download(const std::string& url, const HttpHeaders& headers, ByteSink& sink,
                  TransferEvents& events) override
    {
        requests.push_back({"download", url, headers});
        // An unknown or failing URL throws here, before workBegin, so the events then see neither
        // a begin nor an end.
        const auto& a = find(url);
        events.workBegin(a.announced >= 0 ? a.announced : static_cast<std::int64_t>(a.body.size()));
        std::int64_t sent = 0;
        const std::size_t chunk = a.chunk ? a.chunk : std::max<std::size_t>(1, a.body.size());
        try {
            while (sent < static_cast<std::int64_t>(a.body.size())) {
                if (a.failAfterBytes >= 0 && sent >= a.failAfterBytes)
                    throw HttpError("connection reset");
                const auto n =
                    std::min<std::size_t>(chunk, a.body.size() - static_cast<std::size_t>(sent));
                sink.write(std::as_bytes(std::span(a.body.data() + sent, n)));
                sent += static_cast<std::int64_t>(n);
                events.work(sent);
            }
        } catch (const HttpError&) {
            events.workEnd();
            throw;
        } catch (const std::exception& e) {
            // A sink or event handler that fails with another standard exception also surfaces as
            // HttpError, keeping its text, once the end has been reported.
            events.workEnd();
            throw HttpError(e.what());
        }
        events.workEnd();
    }

    std::vector<std::string> urls(const std::string& kind) const
    {
        std::vector<std::string> out;
        for (const auto& r : requests) {
            if (r.kind == kind)
                out.push_back(r.url);
        }
        return out;
    }

    std::map<std::string, Answer> answers;
    std::vector<Request> requests;

private:
    const Answer& find(const std::string& url)
    {
        // A request for "/a.ini?t=1" looks up "/a.ini"; with no '?' find gives npos and the whole
        // URL is the key.
        const auto key = url.substr(0, url.find('?'));
        const auto it = answers.find(key);
        if (it == answers.end() || it->second.fails)
            throw HttpError("404 " + key);
        return it->second;
    }
};

// Records what it was asked to extract; writes the given files into the base folder.
class FakeArchiveReader : public ArchiveReader
{
public:
    void extractAll(const std::filesystem::path& archive, const std::filesystem::path& baseFolder,
                    const std::string& password) override
    {
        // Whether the archive exists is noted during the call, because it may be gone by the time
        // the test looks.
        calls.push_back({archive, baseFolder, password, std::filesystem::exists(archive)});
        if (fails)
            throw ArchiveError("damaged archive");
        for (const auto& [name, content] : files) {
            std::filesystem::create_directories((baseFolder / name).parent_path());
            std::ofstream(baseFolder / name, std::ios::binary) << content;
        }
    }
    struct Call
    {
        std::filesystem::path archive, base;
        std::string password;
        bool archiveExisted = false;
    };
    std::vector<Call> calls;
    std::map<std::string, std::string> files;
    bool fails = false;
};

// A clock that moves only when told to.
struct ManualClock
{
    std::chrono::steady_clock::time_point now{};
    std::function<std::chrono::steady_clock::time_point()> fn()
    {
        // Holds a pointer to this clock, so the clock must stay in place and outlive whatever
        // calls the function.
        return [this] { return now; };
    }
};

inline std::string Crc(const std::string& content)
{
    return CrcText(CRC32Update(0xFFFFFFFFu, content.data(), content.size()) ^ 0xFFFFFFFFu);
}

} // namespace kelra::test
