/*
 * Lets other threads hand work to the thread that created the queue. post() stores the work under
 * a mutex and wakes a message-only window, whose procedure then runs the stored work in order of
 * arrival. That thread must keep dispatching messages, or the work stays waiting.
 */
#include "kelra/winui/WindowQueue.h"

#include "kelra/winui/Text.h"

#include <exception>
#include <stdexcept>

namespace kelra::winui {

namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr const wchar_t* kClassName = L"KelraLauncherQueue";

} // namespace

WindowQueue::WindowQueue()
{
    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = &WindowQueue::WindowProcedure;
    description.hInstance = ::GetModuleHandleW(nullptr);
    description.lpszClassName = kClassName;
    m_class = std::make_unique<win32::WindowClass>(description);
    m_window.reset(::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     description.hInstance, this));
    if (!m_window)
        throw std::runtime_error("the user-interface queue cannot be created");
    // Posting threads read m_target under the lock and leave m_window alone, so this assignment is
    // what opens the queue for work.
    std::lock_guard lock(m_mutex);
    m_target = m_window.get();
}

WindowQueue::~WindowQueue()
{
    // Work posted from now on is dropped with the queue.
    std::lock_guard lock(m_mutex);
    m_target = nullptr;
}

// One message is posted per piece of work, though a single run empties the queue. With three
// pieces waiting, the first message runs them all and the other two find nothing.
void WindowQueue::post(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    if (!m_target)
        return;
    m_work.push_back(std::move(work));
    ::PostMessageW(m_target, kRunQueued, 0, 0);
}

void WindowQueue::runQueued()
{
    for (;;) {
        // The lock covers just the removal, so work may itself call post(); what it adds is run by
        // this same loop.
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        // An error that escapes the work is shown in the standard error box and the loop goes
        // on (it must not unwind through the system's frames).
        try {
            work();
        } catch (const std::exception& error) {
            ::MessageBoxW(nullptr, Wide(error.what()).c_str(), L"Error", MB_OK | MB_ICONERROR);
        } catch (...) {
            ::MessageBoxW(nullptr, L"Unknown error", L"Error", MB_OK | MB_ICONERROR);
        }
    }
}

LRESULT CALLBACK WindowQueue::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    // Handled before the default procedure; a message that finds no stored pointer is ignored.
    if (message == kRunQueued) {
        if (auto* self = reinterpret_cast<WindowQueue*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->runQueued();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace kelra::winui
