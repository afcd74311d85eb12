#pragma once

#include <functional>

namespace kelra {

// Runs work on the user-interface thread, in the order it was posted. post() may be called
// from any thread and never waits for the work to run.
class UiQueue
{
public:
    virtual ~UiQueue() = default;
    virtual void post(std::function<void()> work) = 0;
};

} // namespace kelra
