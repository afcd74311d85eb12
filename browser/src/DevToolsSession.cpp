#include "DevToolsSession.h"

namespace kelra::browser {

namespace {

using Json = nlohmann::json;

// Waits for each call's answer, turning every way it can end early into a SessionFailure.
class Caller
{
public:
    Caller(DevToolsConnection& connection, const SessionPlan& plan, std::stop_token stop)
        : m_connection(connection), m_plan(plan), m_stop(std::move(stop))
    {}

    Json call(const std::string& method, Json params = Json::object(),
              const std::string& session = {})
    {
        return wait(method, m_connection.request(method, std::move(params), session));
    }

    Json wait(const std::string& method, DevToolsConnection::Call call)
    {
        switch (call.wait(m_plan.deadline, m_stop)) {
        case DevToolsConnection::Call::Outcome::Stopped:
            throw SessionFailure{{}, true};
        case DevToolsConnection::Call::Outcome::TimedOut:
            throw SessionFailure{"the browser \"" + m_plan.browserName +
                                 "\" did not answer within " +
                                 std::to_string(m_plan.timeoutSeconds) + " s"};
        case DevToolsConnection::Call::Outcome::Answered:
            break;
        }
        if (call.error().is_null())
            return call.result();
        const std::string message = call.error().value("message", std::string("?"));
        if (message == "closed")
            throw SessionFailure{{}, true}; // the browser went away: the connection tells why
        throw SessionFailure{"the browser \"" + m_plan.browserName + "\" refused " + method + ": " +
                             message};
    }

    DevToolsConnection& connection() { return m_connection; }

private:
    DevToolsConnection& m_connection;
    const SessionPlan& m_plan;
    std::stop_token m_stop;
};

std::string firstPage(const Json& targets)
{
    for (const auto& info : targets.value("targetInfos", Json::array()))
        if (info.value("type", "") == "page")
            return info.value("targetId", "");
    return {};
}

} // namespace

void OpenPageSession(DevToolsConnection& connection, const SessionPlan& plan,
                     const SessionSteps& steps, std::stop_token stop)
{
    Caller caller(connection, plan, std::move(stop));
    std::string target = firstPage(caller.call("Target.getTargets"));
    if (target.empty())
        target = caller.call("Target.createTarget", {{"url", "about:blank"}}).value("targetId", "");
    const std::string session =
        caller.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})
            .value("sessionId", "");
    steps.attached(target, session);

    // The page must not start loading before all of these are in force (the cursor script
    // and the load events would miss the first document), so the navigation waits for them.
    std::vector<std::pair<std::string, DevToolsConnection::Call>> setup;
    for (const auto& [method, params] : plan.setup)
        setup.emplace_back(method, connection.request(method, params, session));
    for (auto& [method, call] : setup)
        caller.wait(method, call);

    auto navigation = connection.request("Page.navigate", {{"url", plan.url}}, session);
    // What the window asked for meanwhile goes out now, in its order, after the navigation.
    steps.ready(session);
    caller.wait("Page.navigate", navigation);
}

} // namespace kelra::browser
