#include "UpdaterApplication.h"

#include "kelra/common/ErrorLog.h"
#include "kelra/updater/win32/ZulLauncherWindow.h"

#include <cstdint>
#include <exception>
#include <string>

namespace kelra {

// COM first: the taskbar list and the picture decoder both live in it.
struct UpdaterApplication::Impl
{
    win32::ComApartment com;
};

UpdaterApplication::UpdaterApplication(int&, char**) : m_impl(std::make_unique<Impl>()) {}

UpdaterApplication::~UpdaterApplication() = default;

void UpdaterApplication::run(ZulLauncherServices services, SystemTaskbar& taskbar)
{
    std::unique_ptr<T_ZulLauncher> made;
    try {
        made = std::make_unique<T_ZulLauncher>(std::move(services));
    } catch (const std::exception& e) {
        // No desktop to show it on (a service session, a display that went away): the
        // program ends with status 0 all the same, and the log says why.
        try {
            WriteErrorLog(std::string(kLogNoWindowSystem) + ": " + e.what());
        } catch (...) {
        }
        return;
    }
    T_ZulLauncher& window = *made;
    taskbar.attachWindow(reinterpret_cast<std::uintptr_t>(window.handle()));
    SetShellOwnerWindow(reinterpret_cast<std::uintptr_t>(window.handle()));
    window.show();
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

} // namespace kelra
