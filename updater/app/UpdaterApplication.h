#pragma once
// The updater's application object, one per system: made before anything else of the window
// system is touched, it then shows the window and runs the event loop until the program
// leaves it.

#include "kelra/platform/Platform.h"
#include "kelra/updater/UpdaterSession.h"

#include <memory>

namespace kelra {

class UpdaterApplication
{
public:
    // argc and argv stay valid for the object's life.
    UpdaterApplication(int& argc, char** argv);
    ~UpdaterApplication();
    UpdaterApplication(const UpdaterApplication&) = delete;
    UpdaterApplication& operator=(const UpdaterApplication&) = delete;

    // The taskbar was initialised after this object was made and before this call.
    void run(ZulLauncherServices services, SystemTaskbar& taskbar);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kelra
