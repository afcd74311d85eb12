#include "kelra/client/GameClient.h"

#include "kelra/common/Text.h"

#include <fstream>
#include <stdexcept>

namespace kelra::client {

namespace {

// Compares without stopping at the first difference, so the time taken tells nothing about
// how much of a guessed token was right.
bool sameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

LaunchCheck CheckLaunchArguments(const std::vector<std::string>& arguments,
                                 const DeploymentSettings& settings)
{
    // The launcher hands its parameters over as one text; a shell may split it at the blank.
    std::string joined;
    for (const auto& a : arguments) {
        if (!joined.empty())
            joined += ' ';
        joined += a;
    }
    LaunchCheck check;
    if (!settings.launchToken.empty() && sameText(joined, settings.launchToken)) {
        check.accepted = true;
    } else if (!settings.launchTokenLog.empty() &&
               sameText(joined, settings.launchTokenLog + " --enablelog")) {
        check.accepted = true;
        check.logging = true;
    }
    return check;
}

std::vector<std::pair<std::string, std::string>> ReadGameConfig(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error(file.string() + ": cannot be read");
    std::vector<std::pair<std::string, std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty())
            continue;
        const auto gap = t.find_first_of(" \t");
        if (gap == std::string::npos)
            out.emplace_back(t, "");
        else
            out.emplace_back(t.substr(0, gap), Trim(std::string_view(t).substr(gap)));
    }
    return out;
}

} // namespace kelra::client
