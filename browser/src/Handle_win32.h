#pragma once
// The browser's Windows files use the shared handle owner and texts under short names.

#include "kelra/common/Win32_win32.h"

namespace kelra::browser::win32 {

using Handle = kelra::win32::UniqueHandle;
using kelra::win32::ErrorText;
using kelra::win32::LastErrorText;
inline std::wstring Wide(std::string_view utf8) { return kelra::win32::toWide(utf8); }

} // namespace kelra::browser::win32
