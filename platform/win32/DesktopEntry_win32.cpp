#include "kelra/platform/Platform.h"

namespace kelra {

// Start menu and desktop shortcuts come with the installer on Windows.
int InstallDesktopEntry(const DesktopEntry&)
{
    return 0;
}

} // namespace kelra
