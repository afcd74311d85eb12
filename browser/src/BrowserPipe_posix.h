#pragma once
// The POSIX protocol pipe: our ends of the two pipes the browser has as fd 3 and fd 4.

#include "ByteStream.h"

#include <memory>

namespace kelra::browser {

// Takes both descriptors (closed when the stream goes). Throws std::runtime_error when the
// stream's wake-up pipe cannot be made.
std::unique_ptr<ByteStream> MakePipeStream(int readFd, int writeFd);

} // namespace kelra::browser
