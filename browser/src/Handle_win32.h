#pragma once
// Kernel handles and texts for the browser's Windows files.

#include <string>
#include <string_view>
#include <utility>
#include <windows.h>

namespace kelra::browser::win32 {

// Owns one kernel handle (pipe end, process, job, event); closed when the owner goes.
class Handle
{
public:
    Handle() = default;
    explicit Handle(HANDLE h) : m_handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    void reset()
    {
        if (m_handle)
            ::CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

inline std::wstring Wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
    return wide;
}

// The system's text for an error code, for failure texts ("5: Access is denied.").
inline std::string ErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0,
                                     nullptr);
    std::wstring message(text ? text : L"", n);
    if (text)
        ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
        message.pop_back();
    std::string utf8;
    if (!message.empty()) {
        const int size = static_cast<int>(message.size());
        const int len =
            ::WideCharToMultiByte(CP_UTF8, 0, message.data(), size, nullptr, 0, nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(len > 0 ? len : 0));
        if (len > 0)
            ::WideCharToMultiByte(CP_UTF8, 0, message.data(), size, utf8.data(), len, nullptr,
                                  nullptr);
    }
    return std::to_string(code) + (utf8.empty() ? std::string() : ": " + utf8);
}

inline std::string LastErrorText(const char* what)
{
    return std::string(what) + ": " + ErrorText(::GetLastError());
}

} // namespace kelra::browser::win32
