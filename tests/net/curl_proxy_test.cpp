// Requests through a real proxy on loopback (tinyproxy): the one the options name, or the one
// the environment names, and no proxy for the hosts no_proxy lists.

#include "kelra/net/CurlHttpClient.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/HttpServer.h"
#include "kelra/test/Ports.h"
#include "kelra/test/TempDir.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using kelra::CurlHttpClient;
using kelra::CurlHttpClientOptions;
using kelra::test::ChildProcess;
using kelra::test::HttpResponse;
using kelra::test::HttpServer;
using kelra::test::TempDir;

namespace {

constexpr const char* kViaName = "kelra-test-proxy";

// tinyproxy in the foreground on a loopback port, with its own configuration; it marks what it
// forwards with a Via header of its own name.
class TinyProxy
{
public:
    TinyProxy()
    {
        // tinyproxy cannot be given port 0: a port free now, another one when the proxy ends
        // because something else bound it first. Started means the proxy itself listens there.
        for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
            if (!start())
                break;
        }
        if (!m_process)
            throw std::runtime_error("tinyproxy did not start");
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    // False when the proxy neither listened nor ended in time (trying again would not help).
    bool start()
    {
        m_port = kelra::test::UnboundPort();
        const auto conf = m_dir.write("tinyproxy.conf",
                                      "Port " + std::to_string(m_port) +
                                          "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                                          "Allow 127.0.0.1\nLogLevel Error\nViaProxyName \"" +
                                          kViaName + "\"\nLogFile \"" +
                                          (m_dir / "tinyproxy.log").string() + "\"\n");
        auto process = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf.string()});
        const auto state = kelra::test::WaitUntilListening(
            process->pid(), static_cast<std::uint16_t>(m_port), std::chrono::seconds(60));
        if (state == kelra::test::Listening::Yes)
            m_process = std::move(process);
        return state != kelra::test::Listening::TimedOut;
    }

    TempDir m_dir;
    int m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

// Sets (or, with nullopt, removes) environment variables for one test and puts them back.
class ScopedEnv
{
public:
    ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> values)
    {
        for (auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            set(name, value);
        }
    }
    ~ScopedEnv()
    {
        for (const auto& [name, value] : m_saved)
            set(name, value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

struct NullSink : kelra::ByteSink
{
    std::size_t size = 0;
    void write(std::span<const std::byte> bytes) override { size += bytes.size(); }
};

struct NoEvents : kelra::TransferEvents
{
    void workBegin(std::int64_t) override {}
    void work(std::int64_t) override {}
    void workEnd() override {}
};

} // namespace

TEST(CurlProxy, RequestsGoThroughTheNamedOrTheEnvironmentsProxyUnlessNoProxyListsTheHost)
{
    TinyProxy proxy;
    HttpServer server;
    server.route("/files.ini", HttpResponse::text("list"));
    server.route("/a.bin", HttpResponse::generated(300000));

    struct Case
    {
        const char* name;
        std::string optionProxy;
        std::optional<std::string> httpProxy, noProxy;
        bool viaProxy;
    };
    const std::vector<Case> cases = {
        {"no proxy anywhere", "", std::nullopt, std::nullopt, false},
        {"the setting names it", proxy.url(), std::nullopt, std::nullopt, true},
        {"the environment names it", "", proxy.url(), std::nullopt, true},
        {"no_proxy lists the host", "", proxy.url(), "127.0.0.1", false},
        {"no_proxy lists another host", "", proxy.url(), "example.test", true},
        {"the setting wins over the environment", proxy.url(), "http://127.0.0.1:9",
         std::nullopt, true},
        {"no_proxy applies to the named proxy too", proxy.url(), std::nullopt, "127.0.0.1",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env({{"http_proxy", c.httpProxy},
                       {"HTTP_PROXY", std::nullopt},
                       {"no_proxy", c.noProxy},
                       {"NO_PROXY", std::nullopt}});
        server.clearRequests();
        CurlHttpClientOptions options;
        options.proxy = c.optionProxy;
        CurlHttpClient client(options);
        EXPECT_EQ(client.fetchText(server.url("/files.ini"), {}), "list");
        NullSink sink;
        NoEvents events;
        client.download(server.url("/a.bin"), {}, sink, events);
        EXPECT_EQ(sink.size, 300000u);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& r : requests) {
            const auto via = r.header("Via");
            EXPECT_EQ(via && via->find(kViaName) != std::string::npos, c.viaProxy)
                << r.path << " Via: " << via.value_or("(none)");
        }
    }
}

TEST(CurlProxy, SettingsNameTheProxyAndTheCap)
{
    kelra::DeploymentSettings settings;
    settings.proxy = "http://user:secret@127.0.0.1:3128";
    settings.maxDownloadKBps = 512;
    const auto options = kelra::HttpOptionsFromSettings(settings);
    EXPECT_EQ(options.proxy, settings.proxy);
    EXPECT_EQ(options.maxBytesPerSecond, 512 * 1024);
    EXPECT_EQ(kelra::HttpOptionsFromSettings({}).maxBytesPerSecond, 0);
}
