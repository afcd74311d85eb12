// Process start and rights on Windows: token membership, the user-account-control switch in
// the registry, and starts through the shell (the "runas" verb brings up the consent prompt).
#include "kelra/common/Win32_win32.h"
#include "kelra/platform/Platform.h"
#include "ShellRequest_win32.h"

#include <atomic>
#include <memory>
#include <shellapi.h>
#include <type_traits>

namespace kelra {

namespace {

// Set by the user-interface thread, read by whichever thread starts a program.
std::atomic<std::uintptr_t> g_shellOwner{0};

struct SidDeleter
{
    void operator()(void* sid) const { ::FreeSid(sid); }
};
using UniqueSid = std::unique_ptr<void, SidDeleter>;

struct KeyCloser
{
    void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// Whether the calling thread's effective token holds the built-in group `rid`. A group held
// for deny only (an administrator's filtered token under user account control) does not
// count, so this is true only where the rights are really there.
bool isGroupMember(DWORD rid)
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID raw = nullptr;
    if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, rid, 0, 0, 0, 0,
                                    0, 0, &raw))
        return false;
    const UniqueSid sid(raw);
    BOOL member = FALSE;
    // No token: the thread's impersonation token, else the process's.
    if (!::CheckTokenMembership(nullptr, sid.get(), &member))
        return false;
    return member != FALSE;
}

} // namespace

bool IsAdministrator()
{
    return isGroupMember(DOMAIN_ALIAS_RID_ADMINS);
}

bool IsUACEnabled()
{
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0,
                        KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS)
        return false;
    const UniqueKey key(raw);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // Systems before user account control have no such value: off. A value of another type
    // counts as off too, rather than failing every start that asks for elevation.
    if (::RegQueryValueExW(key.get(), L"EnableLUA", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                           &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return false;
    return value != 0;
}

void DropUncheckedSessionVariables()
{
    // An elevated process gets the administrator's environment, not one the caller chose.
}

void SetShellOwnerWindow(std::uintptr_t nativeWindow)
{
    g_shellOwner.store(nativeWindow);
}

SHELLEXECUTEINFOW ShellRequest(const std::wstring& file, const std::wstring& arguments,
                               unsigned options)
{
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    // The process handle for roWait; no error box of the shell's own for a missing file (the
    // callers stay silent about failed starts). The consent prompt is not an error box and
    // still comes up, in front of its owner.
    request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    const HWND owner = reinterpret_cast<HWND>(g_shellOwner.load());
    request.hwnd = owner && ::IsWindow(owner) ? owner : nullptr;
    if ((options & roElevate) && IsUACEnabled())
        request.lpVerb = L"runas";
    request.lpFile = file.c_str();
    request.lpParameters = arguments.empty() ? nullptr : arguments.c_str();
    request.nShow = (options & roHidden) ? SW_HIDE : SW_SHOWNORMAL;
    return request;
}

int ShellRun(const std::filesystem::path& fileName, const std::string& parameters, unsigned options)
{
    // The shell may load extensions for the file's type, which want COM on this thread.
    const win32::ComScope com;
    const std::wstring file = fileName.wstring();
    // The parameters reach the program as its command-line text, as given.
    const std::wstring arguments = win32::toWide(parameters);
    SHELLEXECUTEINFOW request = ShellRequest(file, arguments, options);

    // Refused consent (ERROR_CANCELLED), a missing file, no program for the type: all -1.
    if (!::ShellExecuteExW(&request))
        return -1;
    const win32::UniqueHandle process(request.hProcess);
    // A document handed to a program that already runs gives no process to wait for.
    if (!(options & roWait) || !process)
        return 0;
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code))
        return -1;
    return static_cast<int>(code);
}

void TerminateSelf()
{
    // No exit handlers and no flushing: ended at once, like a process terminated from outside.
    ::TerminateProcess(::GetCurrentProcess(), 0xFFFFFFFFu);
    // Only reached when the system refused to end the process.
    ::ExitProcess(0xFFFFFFFFu);
}

} // namespace kelra
