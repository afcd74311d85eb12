#pragma once
// Names from an update server or an archive, as they may name something in the installation.
// One check for every reader of such names (the engine's lists, the archive reader, the
// publisher), so what the publisher refuses to publish is what the engine refuses to install.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelra {

// The parts of a relative name ('/' or '\' between them; empty and "." parts dropped), or
// nothing when the name cannot stay inside the folder it is joined to on every system: an
// absolute name, a ".." part, a NUL, or a colon anywhere (a drive letter, "c:x" relative to a
// drive's folder, or "file:stream" naming an alternate data stream), since a drive letter in
// any part makes the joined path leave the folder on Windows.
std::optional<std::vector<std::string>> InstallNameParts(std::string_view name);

// True when the name (relative to the installation folder) is one the launcher, its updater
// or the engine keep for themselves: the settings and the programs, the engine's staging
// files, the launcher's state folder. Compared without regard to case, since some systems'
// file names do not tell "Kelra2.Settings" from "kelra2.settings". A name InstallNameParts
// refuses is not reserved (it is refused before).
bool IsReservedInstallName(std::string_view name);

} // namespace kelra
