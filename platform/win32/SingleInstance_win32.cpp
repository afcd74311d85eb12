// The single-instance lock: a named mutex in the logon session's namespace. Its handle stays
// open until the process ends, so the system drops the lock with the process, however it ends.
#include "kelra/common/Win32_win32.h"
#include "kelra/platform/Platform.h"

namespace kelra {

bool AcquireSingleInstanceLock(const std::string& name)
{
    // No "Global\" prefix: one launcher per logged-on user, as the lock always was.
    win32::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, win32::toWide(name).c_str()));
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS)
        return false;
    if (!mutex) {
        // The name is taken by an object this process may not open: a launcher started with
        // other rights holds it.
        if (error == ERROR_ACCESS_DENIED)
            return false;
        // Any other failure: the program goes on without the lock.
        return true;
    }
    // Deliberately never closed.
    mutex.release();
    return true;
}

void CheckSingleInstance()
{
    if (!AcquireSingleInstanceLock("Vardo2GameLauncher"))
        TerminateSelf();
}

} // namespace kelra
