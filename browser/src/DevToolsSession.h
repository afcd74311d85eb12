#pragma once
// The page session's set-up, as straight-line code over blocking calls: find (or make) the
// page target, attach to it, put the page's settings in force, navigate. Runs on the
// browser's runner thread, never on the connection's reader thread (which delivers the
// answers it waits for).

#include "DevToolsConnection.h"

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kelra::browser {

// How a set-up ended early. quiet: nothing to report (the close was asked for, or the
// connection closed, which its own handler reports).
struct SessionFailure
{
    std::string cause;
    bool quiet = false;
};

struct SessionPlan
{
    using Json = nlohmann::json;
    std::string url;
    std::string browserName; // for failure texts
    // Sent together once attached, in this order; the browser answers them in any order.
    std::vector<std::pair<std::string, Json>> setup;
    std::chrono::steady_clock::time_point deadline;
    int timeoutSeconds = 0; // for the failure text
};

struct SessionSteps
{
    // Attached: the page's target and the session's id, before anything is sent on it.
    std::function<void(const std::string& targetId, const std::string& sessionId)> attached;
    // Every set-up command answered and the navigation sent: the page may take commands.
    std::function<void(const std::string& sessionId)> ready;
};

// Sets the page session up and returns once the browser took the navigation. Throws
// SessionFailure.
void OpenPageSession(DevToolsConnection& connection, const SessionPlan& plan,
                     const SessionSteps& steps, std::stop_token stop);

} // namespace kelra::browser
