/*
 * Decides which session variables a root process may take over from the person who started it, and
 * with which values. One list and one check serve both sides of an elevation: elevatedCommand
 * passes on only values that pass, and the started program can apply the same check to its own
 * environment. The check picks a rule by name, then tests the value's form and, for paths to files
 * and folders, type and owner. A name without a rule is refused.
 */
#include "SessionVariables_posix.h"

#include "kelra/platform/Platform.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kelra::posix {

namespace {

// The size has to match the list: a larger one would leave null entries, which end up in getenv. A
// new name also needs a rule in CheckedSessionValue unless it starts with "LC_".
constexpr std::array<const char*, 20> kNames{
    "DISPLAY",    "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "LANG",       "LANGUAGE",   "LC_ALL",          "LC_CTYPE",        "LC_MESSAGES",
    "LC_NUMERIC", "LC_TIME",    "LC_COLLATE",      "LC_MONETARY",     "LC_PAPER",
    "LC_NAME",    "LC_ADDRESS", "LC_TELEPHONE",    "LC_MEASUREMENT",  "LC_IDENTIFICATION",
};

// Nine digits at most keep the number below 2^32, so InvokingUid can convert it without overflow.
bool isDigits(std::string_view text)
{
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Accepts ":0" and ":1.0". "host:0" fails for the text before the colon, and ":0." because an
// empty screen number is not digits.
bool isDisplay(std::string_view value)
{
    if (!value.starts_with(':'))
        return false;
    value.remove_prefix(1);
    const auto dot = value.find('.');
    if (dot == std::string_view::npos)
        return isDigits(value);
    return isDigits(value.substr(0, dot)) && isDigits(value.substr(dot + 1));
}

bool hasOnly(std::string_view value, std::string_view allowed)
{
    for (const char c : value) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && allowed.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// A path without "." or ".." parts, so its text says where it leads.
bool isPlainAbsolutePath(std::string_view path)
{
    if (!path.starts_with('/') || path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        // Without a further slash, find gives npos and min clamps it to the end, so the last part
        // is tested too. In "/a/../b" the parts are "a", then "..", which ends the search.
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// lstat: a link is not the thing it names, and the player may point one anywhere.
bool ownedBy(std::string_view path, uid_t owner, mode_t type, struct stat& st)
{
    const std::string text(path);
    return ::lstat(text.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == owner;
}

std::string runtimeFolderOf(uid_t owner)
{
    return "/run/user/" + std::to_string(owner);
}

bool isRuntimeFolder(std::string_view path, uid_t owner)
{
    struct stat st
    {
    };
    if (!isPlainAbsolutePath(path) || !ownedBy(path, owner, S_IFDIR, st))
        return false;
    // The usual folder passes by its name; another one must be closed to group and others: mode
    // 0700 passes, 0750 leaves 050 and fails.
    return path == runtimeFolderOf(owner) || (st.st_mode & 077) == 0;
}

bool isBusAddress(std::string_view value, uid_t owner)
{
    constexpr std::string_view kUnixPath = "unix:path=";
    if (!value.starts_with(kUnixPath))
        return false;
    const std::string_view path = value.substr(kUnixPath.size());
    // ',' would add keys, ';' further addresses, '%' escapes that libdbus decodes.
    if (path.find_first_of(",;%") != std::string_view::npos || !isPlainAbsolutePath(path))
        return false;
    // The closing slash makes the number match whole: for uid 1000, "/run/user/1000/bus" passes
    // and "/run/user/10001/bus" does not. The folder comes from the uid, not from XDG_RUNTIME_DIR,
    // which is itself a value under check.
    const std::string folder = runtimeFolderOf(owner) + "/";
    return path.starts_with(folder) && path.size() > folder.size();
}

} // namespace

std::span<const char* const> SessionVariableNames()
{
    return kNames;
}

std::optional<std::string> CheckedSessionValue(std::string_view name, std::string_view value,
                                               uid_t owner)
{
    bool ok = false;
    struct stat st
    {
    };
    if (value.empty() || value.find('\0') != std::string_view::npos)
        ok = false;
    else if (name == "DISPLAY")
        ok = isDisplay(value);
    else if (name == "XAUTHORITY")
        ok = isPlainAbsolutePath(value) && ownedBy(value, owner, S_IFREG, st);
    else if (name == "WAYLAND_DISPLAY")
        ok = value.size() <= 64 && value != "." && value != ".." && hasOnly(value, "._-");
    else if (name == "XDG_RUNTIME_DIR")
        ok = isRuntimeFolder(value, owner);
    else if (name == "DBUS_SESSION_BUS_ADDRESS")
        ok = isBusAddress(value, owner);
    else if (name == "LANGUAGE")
        ok = value.size() <= 256 && hasOnly(value, "_.-@:");
    else if (name == "LANG" || name.starts_with("LC_"))
        ok = value.size() <= 64 && hasOnly(value, "_.-@");
    if (!ok)
        return std::nullopt;
    return std::string(value);
}

// PKEXEC_UID is asked before SUDO_UID. A value that is unset, malformed or 0 moves on to the next;
// with neither usable the result is empty.
std::optional<uid_t> InvokingUid()
{
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* text = std::getenv(variable);
        if (!text || !isDigits(text))
            continue;
        const unsigned long value = std::strtoul(text, nullptr, 10);
        if (value != 0 && value <= 0x7FFFFFFFul)
            return static_cast<uid_t>(value);
    }
    return std::nullopt;
}

} // namespace kelra::posix

namespace kelra {

void DropUncheckedSessionVariables()
{
    if (::geteuid() != 0)
        return;
    // A root login has no one else's session to take variables from.
    const uid_t owner = posix::InvokingUid().value_or(0);
    // unsetenv changes the environment of the whole process, so this has to run before other
    // threads read it.
    for (const char* name : posix::SessionVariableNames()) {
        const char* value = std::getenv(name);
        if (value && !posix::CheckedSessionValue(name, value, owner))
            ::unsetenv(name);
    }
    // Other buses a toolkit would connect to on its own (sudo keeps them): never checked, so
    // never used as root.
    for (const char* name :
         {"AT_SPI_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "DBUS_STARTER_ADDRESS"})
        ::unsetenv(name);
}

} // namespace kelra
