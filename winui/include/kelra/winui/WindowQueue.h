#pragma once
// UiQueue on Windows: work from any thread, run on the thread that made the queue, in the
// order it was posted. It rides on a message-only window, so it also runs inside modal loops
// (the options dialog, a window being dragged), where thread messages would be lost.

#include <windows.h>

#include <deque>
#include <functional>
#include <kelra/core/UiQueue.h>
#include <kelra/winui/WinHandles.h>
#include <memory>
#include <mutex>

namespace kelra::winui {

class WindowQueue final : public UiQueue
{
public:
    WindowQueue();
    ~WindowQueue() override;
    WindowQueue(const WindowQueue&) = delete;
    WindowQueue& operator=(const WindowQueue&) = delete;

    void post(std::function<void()> work) override;

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void runQueued();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
    HWND m_target = nullptr; // guarded by m_mutex for the posting threads
    std::unique_ptr<win32::WindowClass> m_class;
    win32::UniqueWindow m_window;
};

} // namespace kelra::winui
