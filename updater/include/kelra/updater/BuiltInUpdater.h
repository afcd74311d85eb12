#pragma once
// The updater program as the launcher carries it: the executable's bytes, linked in when the
// launcher is built, and their CRC text, computed by the build from the same bytes.

#include "kelra/core/UpdaterImage.h"

namespace kelra {

const UpdaterImage& BuiltInUpdaterImage();

} // namespace kelra
