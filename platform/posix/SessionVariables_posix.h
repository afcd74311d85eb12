#pragma once
// The player's session variables as they cross into a process that runs as root: only a fixed
// list passes, each value checked, because a program running as the player chooses them. A
// bus address of libdbus's "unixexec:" kind runs the program it names, so a root process that
// connected to one would run the player's choice as root.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kelra::posix {

// The variables a program needs to open its windows in the player's session and to speak the
// player's language; no other passes.
std::span<const char* const> SessionVariableNames();

// The value of one of those variables when it passes its check for the session of `owner`
// (the player), else nothing:
// - DISPLAY: a local display, ":N" or ":N.M";
// - XAUTHORITY: a regular file (not a link) that `owner` owns;
// - WAYLAND_DISPLAY: a socket name in the runtime folder (no '/');
// - XDG_RUNTIME_DIR: "/run/user/<owner>", a folder (not a link) that `owner` owns, or any other
//   folder of `owner`'s that is not a link and that only `owner` may enter;
// - DBUS_SESSION_BUS_ADDRESS: "unix:path=" and a socket path below `owner`'s runtime folder
//   "/run/user/<owner>/", without escapes, further keys or further addresses;
// - LANG, LANGUAGE and LC_*: a locale name (letters, digits, "_.-@", and ':' between the
//   languages of LANGUAGE), never a path.
std::optional<std::string> CheckedSessionValue(std::string_view name, std::string_view value,
                                               uid_t owner);

// The person a root process acts for: PKEXEC_UID (pkexec), else SUDO_UID (sudo). Nothing when
// neither names a user other than root.
std::optional<uid_t> InvokingUid();

} // namespace kelra::posix
