#pragma once
// The shell request ShellRun hands to ShellExecuteExW, apart so that the Windows suite can see
// what reaches the shell where wine shows nothing (the consent prompt and its owner).

#include <string>
#include <windows.h>

#include <shellapi.h>

namespace kelra {

// file and arguments must outlive the request.
SHELLEXECUTEINFOW ShellRequest(const std::wstring& file, const std::wstring& arguments,
                               unsigned options);

} // namespace kelra
