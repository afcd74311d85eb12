#pragma once
// Everything the browser needs before its first message: the program, the runtime files
// (profile template, cursor script), the profile folder of this run, its user, and the
// started processes. The system-specific parts sit behind BrowserProcess and BrowserProfile.

#include "BrowserProcess.h"
#include "BrowserProfile.h"

#include <kelra/browser/OffscreenBrowser.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelra::browser {

// Why the browser could not be started; what() is the text for the log.
class LaunchError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct LaunchedBrowser
{
    std::string name; // the program as found, for failure texts
    std::string cursorScript;
    // The profile outlives the process: it is removed only after the browser has ended.
    std::unique_ptr<BrowserProfile> profile;
    std::unique_ptr<BrowserProcess> process;
};

// Finds the program and starts it headless on about:blank. Throws LaunchError.
LaunchedBrowser LaunchBrowser(const BrowserSettings& settings);

} // namespace kelra::browser
