#pragma once
// A small static HTTP/1.1 file server for trying a publication locally and for the demo:
// GET and HEAD, keep-alive, one thread per connection, no directory listings, nothing
// served from outside its folders. Production sites use a real web server (deploy/).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelra::serve {

struct Mount
{
    std::string prefix; // URL path prefix: "/" or "/update/" (ends in "/")
    std::filesystem::path root;
};

struct ServeOptions
{
    std::string bind = "127.0.0.1";
    std::uint16_t port = 0; // 0: any free port
    std::vector<Mount> mounts;
    // One line per request ("address "METHOD target" status bytes"); may be called from
    // several threads, one call at a time.
    std::function<void(const std::string&)> log;
    int idleTimeoutSeconds = 30;
    // Bytes per second of one response body; 0: as fast as the link goes. For demos that
    // should be watched.
    long long rateLimit = 0;
    int maxConnections = 256;
};

class StaticServer
{
public:
    explicit StaticServer(ServeOptions options);
    ~StaticServer(); // stops
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;

    // Binds and listens, then serves on background threads. Throws std::system_error.
    void start();
    // Closes the listening socket and every connection, and waits for their threads.
    void stop();

    std::uint16_t port() const;
    std::string url() const; // "http://host:port"

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The request target's path, percent-decoded, without query or fragment, as "/" and plain
// segments. Empty when the target is malformed or tries to leave its folder (".." or "."
// segments, encoded NULs or backslashes, bad escapes).
std::optional<std::string> DecodeRequestPath(std::string_view target);

// Parses "PREFIX=DIR" (or a bare DIR for "/").
Mount ParseMount(const std::string& text);

} // namespace kelra::serve
