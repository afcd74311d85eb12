#pragma once
// The Windows protocol pipe: two named pipes. Our ends are overlapped, so that interrupt()
// can end a read or a write that waits on a browser which stopped reading or writing; the
// browser's ends are plain synchronous handles, as its C runtime descriptors expect.

#include "ByteStream.h"
#include "Handle_win32.h"

#include <memory>

namespace kelra::browser {

struct BrowserPipes
{
    std::unique_ptr<ByteStream> ours;
    win32::Handle browserReads;  // becomes the browser's descriptor 3
    win32::Handle browserWrites; // becomes the browser's descriptor 4
};

// Both pipes, connected; no handle is inheritable yet. Throws std::runtime_error.
BrowserPipes MakeBrowserPipes();

} // namespace kelra::browser
