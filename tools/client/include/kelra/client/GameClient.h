#pragma once
// The demo game client's own logic: whether the launcher started it, and what kelra2.cfg says.

#include "kelra/common/Settings.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kelra::client {

inline constexpr const char* kWindowTitle = "Vardo2 - Quintor";
inline constexpr const char* kGameConfigName = "kelra2.cfg";

struct LaunchCheck
{
    bool accepted = false;
    bool logging = false; // started with the logging switch
};

// The arguments after the program name, joined by single blanks, must be the second launch
// token alone or the first one followed by " --enablelog". An empty token accepts nothing.
LaunchCheck CheckLaunchArguments(const std::vector<std::string>& arguments,
                                 const DeploymentSettings& settings);

// Keys and values of the game configuration file ("KEY", blanks or a tab, "VALUE"), in file
// order. Lines without a value are kept with an empty one. Throws std::runtime_error when the
// file cannot be read.
std::vector<std::pair<std::string, std::string>> ReadGameConfig(const std::filesystem::path& file);

} // namespace kelra::client
