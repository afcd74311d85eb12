#pragma once
// Owners of the Win32 handles the updater's window holds: each is released exactly once, by
// the owner's destructor.

#include <objbase.h>
#include <windows.h>

#include <memory>
#include <type_traits>

namespace kelra::win32 {

struct GdiObjectDelete
{
    void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
struct MemoryDcDelete
{
    void operator()(HDC dc) const { ::DeleteDC(dc); }
};
struct WindowDestroy
{
    void operator()(HWND window) const { ::DestroyWindow(window); }
};

using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDelete>;
using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDelete>;
using UniqueMemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, MemoryDcDelete>;
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroy>;

// The screen's device context, given back when the owner goes.
class ScreenDc
{
public:
    ScreenDc() : m_dc(::GetDC(nullptr)) {}
    ~ScreenDc()
    {
        if (m_dc)
            ::ReleaseDC(nullptr, m_dc);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC get() const { return m_dc; }

private:
    HDC m_dc;
};

// An object selected into a device context for the owner's lifetime; the previous one comes
// back after.
class Selection
{
public:
    Selection(HDC dc, HGDIOBJ object) : m_dc(dc), m_previous(::SelectObject(dc, object)) {}
    ~Selection() { ::SelectObject(m_dc, m_previous); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC m_dc;
    HGDIOBJ m_previous;
};

// COM on this thread for the owner's lifetime (calls nest; each success is balanced).
class ComApartment
{
public:
    ComApartment() : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment()
    {
        if (SUCCEEDED(m_result))
            ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT m_result;
};

// A registered window class, unregistered when the owner goes.
class WindowClass
{
public:
    explicit WindowClass(const WNDCLASSEXW& description)
        : m_atom(::RegisterClassExW(&description)), m_instance(description.hInstance)
    {
    }
    ~WindowClass()
    {
        if (m_atom)
            ::UnregisterClassW(reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(m_atom)), m_instance);
    }
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;
    ATOM atom() const { return m_atom; }

private:
    ATOM m_atom;
    HINSTANCE m_instance;
};

} // namespace kelra::win32
