#pragma once
// Where the browser's notifications go. Posted work holds the sink, so it outlives the
// browser object; alive turns false (on the UI thread) when the browser is destroyed, and no
// handler runs after that.

#include <atomic>
#include <functional>
#include <kelra/browser/OffscreenBrowser.h>
#include <kelra/core/UiQueue.h>
#include <memory>

namespace kelra::browser {

struct Sink
{
    kelra::UiQueue& ui;
    BrowserHandlers handlers;
    std::atomic<bool> alive{true};
};

// Runs work with the handlers on the UI thread, unless the browser is gone by then.
inline void Post(const std::shared_ptr<Sink>& sink,
                 std::function<void(const BrowserHandlers&)> work)
{
    sink->ui.post([sink, work = std::move(work)] {
        if (sink->alive)
            work(sink->handlers);
    });
}

} // namespace kelra::browser
