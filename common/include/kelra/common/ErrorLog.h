#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelra {

// The log's file name for this program ("kelra2launcher.err" unless the program sets its
// own, e.g. "ZulLauncher.err"). Set once at start-up, before any thread runs.
void SetErrorLogName(std::string name);
std::filesystem::path ErrorLogPath();

// Appends "[dd/mm/yy] [long time] message" + CR LF to the log beside the executable, in the
// locale's character set. Concurrent calls within the process are serialised. Throws
// std::system_error (an I/O error) when the file cannot be created or written.
void WriteErrorLog(std::string_view message);

// The line WriteErrorLog would write at the given moment (no line end); exposed for tests.
std::string FormatErrorLogLine(std::string_view message);

} // namespace kelra
