// Taskbar progress on Windows through the taskbar list (ITaskbarList3). The object belongs to
// one thread of this class's own, in a COM apartment of its own: the callers (the user
// interface, the update worker) hand their calls over and wait for the answer, so the calls
// are made one at a time, in the order they arrive, whatever thread asks.
#include "kelra/common/Win32_win32.h"
#include "kelra/platform/Platform.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shobjidl.h>
#include <system_error>
#include <thread>

namespace kelra {

namespace {

// The caller's states onto the taskbar's flags; anything unknown clears the progress.
TBPFLAG taskbarFlag(int state)
{
    switch (state) {
    case tsIndeterminate:
        return TBPF_INDETERMINATE;
    case tsNormal:
        return TBPF_NORMAL;
    case tsError:
        return TBPF_ERROR;
    case tsPaused:
        return TBPF_PAUSED;
    default:
        return TBPF_NOPROGRESS;
    }
}

// Waits for `done` while taking the messages other threads send to this one: a window of
// the waiting thread that the taskbar asks about while it serves the call must not block it.
void waitServingSentMessages(HANDLE done)
{
    for (;;) {
        const DWORD r = ::MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_SENDMESSAGE, 0);
        if (r != WAIT_OBJECT_0 + 1)
            return;
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

} // namespace

struct SystemTaskbar::Impl
{
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> held{false};

    std::mutex mutex; // the queue and the thread's start and stop
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    win32::UniqueHandle wake{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::thread thread;

    // Touched only on `thread`.
    ITaskbarList3* list = nullptr;

    ~Impl()
    {
        {
            std::lock_guard guard(mutex);
            stopping = true;
        }
        if (thread.joinable()) {
            ::SetEvent(wake.get());
            thread.join();
        }
    }

    // Runs `call` on the taskbar thread and returns its answer; false when the thread
    // cannot run it.
    bool run(std::function<bool()> call)
    {
        const win32::UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done || !wake)
            return false;
        auto answer = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard guard(mutex);
            if (stopping)
                return false;
            if (!thread.joinable()) {
                try {
                    thread = std::thread([this] { serve(); });
                } catch (const std::system_error&) {
                    return false;
                }
            }
            HANDLE signal = done.get();
            queue.push_back([call = std::move(call), answer, signal] {
                answer->store(call());
                ::SetEvent(signal);
            });
        }
        ::SetEvent(wake.get());
        waitServingSentMessages(done.get());
        return answer->load();
    }

    // The taskbar thread: a single-threaded apartment that takes the queued calls in order
    // and keeps its messages flowing (COM and the shell talk to an apartment by messages).
    void serve()
    {
        const win32::ComScope com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        HANDLE signal = wake.get();
        for (;;) {
            std::deque<std::function<void()>> calls;
            bool stop = false;
            {
                std::lock_guard guard(mutex);
                calls.swap(queue);
                stop = stopping;
            }
            for (auto& call : calls)
                call();
            if (stop && calls.empty())
                break;
            if (!calls.empty())
                continue;
            const DWORD r = ::MsgWaitForMultipleObjectsEx(1, &signal, INFINITE, QS_ALLINPUT,
                                                          MWMO_INPUTAVAILABLE);
            if (r == WAIT_OBJECT_0 + 1) {
                MSG msg;
                while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    ::TranslateMessage(&msg);
                    ::DispatchMessageW(&msg);
                }
            } else if (r != WAIT_OBJECT_0) {
                break;
            }
        }
        if (list) {
            list->Release();
            list = nullptr;
        }
        held = false;
        // Calls that came in after a failed wait get their answer (false) all the same.
        std::deque<std::function<void()>> late;
        {
            std::lock_guard guard(mutex);
            stopping = true;
            late.swap(queue);
        }
        for (auto& call : late)
            call();
    }

    bool create()
    {
        if (list)
            return true;
        ITaskbarList3* created = nullptr;
        if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ITaskbarList3, reinterpret_cast<void**>(&created))) ||
            !created)
            return false;
        if (created->HrInit() != S_OK) {
            created->Release();
            return false;
        }
        list = created;
        held = true;
        return true;
    }
};

SystemTaskbar::SystemTaskbar(std::string /*appId*/) : m_impl(std::make_unique<Impl>())
{
    // The button belongs to a window here (attachWindow), not to a desktop entry.
}

SystemTaskbar::~SystemTaskbar() = default;

bool SystemTaskbar::InitTaskbar()
{
    if (m_impl->held)
        return true;
    Impl& impl = *m_impl;
    return impl.run([&impl] { return impl.create(); });
}

void SystemTaskbar::attachWindow(std::uintptr_t nativeWindow)
{
    m_impl->window = reinterpret_cast<HWND>(nativeWindow);
}

bool SystemTaskbar::ready() const
{
    return m_impl->held;
}

bool SystemTaskbar::setState(int state)
{
    Impl& impl = *m_impl;
    const HWND window = impl.window;
    if (!impl.held || !window)
        return false;
    const TBPFLAG flag = taskbarFlag(state);
    return impl.run([&impl, window, flag] {
        return impl.list && impl.list->SetProgressState(window, flag) == S_OK;
    });
}

bool SystemTaskbar::setProgress(std::uint64_t completed, std::uint64_t total)
{
    Impl& impl = *m_impl;
    const HWND window = impl.window;
    if (!impl.held || !window)
        return false;
    return impl.run([&impl, window, completed, total] {
        return impl.list && impl.list->SetProgressValue(window, completed, total) == S_OK;
    });
}

} // namespace kelra
