#pragma once

#include <cstdint>

namespace kelra {

// The taskbar button's progress. States as callers pass them: 0 none, 1 indeterminate,
// 2 normal, 3 error, 4 paused; any other value clears the progress like 0.
enum TaskbarState : int {
    tsNoProgress = 0,
    tsIndeterminate = 1,
    tsNormal = 2,
    tsError = 3,
    tsPaused = 4,
};

class Taskbar
{
public:
    virtual ~Taskbar() = default;
    // True when the taskbar is reachable; every call below answers false when it is not.
    virtual bool ready() const = 0;
    virtual bool setState(int state) = 0;
    virtual bool setProgress(std::uint64_t completed, std::uint64_t total) = 0;
};

} // namespace kelra
