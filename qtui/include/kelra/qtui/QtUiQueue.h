#pragma once

#include "kelra/core/UiQueue.h"

namespace kelra {

// Queued calls on the application object: they run on the UI thread in the order posted.
class QtUiQueue : public UiQueue
{
public:
    void post(std::function<void()> work) override;
};

} // namespace kelra
