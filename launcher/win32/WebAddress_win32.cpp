/*
 * Opens an address in one of two ways, chosen by the rights of the running process. Without
 * administrator rights it calls ShellExecuteW directly. With them it walks over COM from the
 * shell's window list to the desktop's view and its automation object, and has that object start
 * the address. A failure at any step of the COM route comes back as an HRESULT and is logged in
 * hexadecimal; the direct route only returns NotOpened.
 */
#include "WebAddress.h"

#include "kelra/common/ErrorLog.h"
#include "kelra/platform/Platform.h"
#include "kelra/winui/Text.h"

#include <windows.h>

#include <exdisp.h>
#include <oleauto.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <wrl/client.h>

namespace kelra::launcher {

namespace {

using Microsoft::WRL::ComPtr;

// COM for the calling thread while a request runs; a thread that has it already keeps its own.
class ComForThisThread
{
public:
    ComForThisThread() : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComForThisThread()
    {
        // S_OK and S_FALSE both count as an initialisation that must be undone. RPC_E_CHANGED_MODE
        // took no reference, so undoing it would unbalance the thread's earlier initialisation.
        if (SUCCEEDED(m_result))
            ::CoUninitialize();
    }
    ComForThisThread(const ComForThisThread&) = delete;
    ComForThisThread& operator=(const ComForThisThread&) = delete;
    bool usable() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_result;
};

// Owns one BSTR for the length of a call. Copying is deleted because two owners would free the
// same string; get() is null when the allocation failed.
class Bstr
{
public:
    explicit Bstr(const std::wstring& text) : m_text(::SysAllocString(text.c_str())) {}
    ~Bstr() { ::SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return m_text; }

private:
    BSTR m_text;
};

// The shell's automation object of the desktop window's view. It lives in the process that
// draws the desktop, so what it starts runs there, with that process's rights.
HRESULT DesktopShell(ComPtr<IShellDispatch2>& shell)
{
    ComPtr<IShellWindows> windows;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                    IID_PPV_ARGS(&windows));
    if (FAILED(hr))
        return hr;
    VARIANT location;
    ::VariantInit(&location);
    location.vt = VT_I4;
    location.lVal = CSIDL_DESKTOP;
    VARIANT root;
    ::VariantInit(&root);
    long window = 0;
    ComPtr<IDispatch> desktop;
    hr = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                               &desktop);
    // S_FALSE passes SUCCEEDED, so it becomes E_FAIL here; otherwise the caller would go on with
    // an empty shell pointer.
    if (hr != S_OK || !desktop)
        return FAILED(hr) ? hr : E_FAIL; // S_FALSE: no desktop shell runs
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folderView;
    ComPtr<IDispatch> application;
    // Each step needs the interface the one before it fetched; the chain stops at the first
    // failure and hr keeps that step's code.
    if (FAILED(hr = desktop.As(&services)) ||
        FAILED(hr = services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(&browser))) ||
        FAILED(hr = browser->QueryActiveShellView(&view)) ||
        FAILED(hr = view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(&background))) ||
        FAILED(hr = background.As(&folderView)) ||
        FAILED(hr = folderView->get_Application(&application)))
        return hr;
    if (!application)
        return E_FAIL;
    return application.As(&shell);
}

HRESULT OpenThroughDesktopShell(const std::wstring& address)
{
    // Declared before the shell pointer, so it is destroyed after it: interfaces must be released
    // before CoUninitialize.
    ComForThisThread com;
    if (!com.usable())
        return E_FAIL;
    ComPtr<IShellDispatch2> shell;
    HRESULT hr = DesktopShell(shell);
    if (FAILED(hr))
        return hr;
    const Bstr file(address);
    const Bstr verb(L"open");
    if (!file.get() || !verb.get())
        return E_OUTOFMEMORY;
    VARIANT none;
    ::VariantInit(&none);
    VARIANT operation;
    ::VariantInit(&operation);
    operation.vt = VT_BSTR;
    // The VARIANT only borrows the string. It must not be cleared with VariantClear, since verb
    // frees the string itself.
    operation.bstrVal = verb.get();
    VARIANT show;
    ::VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    return shell->ShellExecute(file.get(), none, none, operation, show);
}

} // namespace

WebAddressOpen OpenWebAddress(const std::string& address)
{
    const std::wstring wide = winui::Wide(address);
    if (!IsAdministrator()) {
        // The launcher runs with the player's own rights (started without elevation where
        // account control is off and the player is no administrator): as the shell would.
        const auto result = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW signals success by a value above 32; 31, for example, means no program is
        // associated and gives NotOpened.
        return result > 32 ? WebAddressOpen::Opened : WebAddressOpen::NotOpened;
    }
    const HRESULT hr = OpenThroughDesktopShell(wide);
    if (SUCCEEDED(hr))
        return WebAddressOpen::Opened;
    // Ten characters and the terminator fit in 16: E_FAIL becomes 0x80004005.
    char code[16];
    ::wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
    WriteErrorLog(std::string("A web address of the page was not opened: the launcher runs as "
                              "administrator and the desktop's shell could not open it (") +
                  code + ")");
    return WebAddressOpen::NotOpened;
}

} // namespace kelra::launcher
