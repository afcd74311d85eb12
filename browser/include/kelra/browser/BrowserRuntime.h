#pragma once
// The files the browser adapter needs beside the launcher, carried inside the executable.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kelra::browser {

struct RuntimeFile
{
    std::string target; // relative to the executable's folder, with '/' separators
    std::span<const unsigned char> content;
};

// The carried files, in the order they are written.
const std::vector<RuntimeFile>& BrowserRuntimeFiles();

// Relative names of the runtime folder and of the parts the adapter reads from it.
inline constexpr const char* kRuntimeFolder = "launcher";
inline constexpr const char* kProfileTemplateFolder = "launcher/profile";
inline constexpr const char* kCursorScriptFile = "launcher/cursor.js";

} // namespace kelra::browser

namespace kelra {

// Writes every carried file that is missing below base (the executable's folder by
// default), in table order, creating its folders. Existing files are never compared or
// rewritten. Throws std::runtime_error naming the file when one cannot be written; the
// files written before it stay.
void DeployBrowserRuntime();
void DeployBrowserRuntime(const std::filesystem::path& base);

} // namespace kelra
