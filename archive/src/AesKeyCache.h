#pragma once

namespace kelra::detail {

// Does nothing; calling it makes the linker keep AesKeyCache.cpp's definitions in the
// program (a static library member is only linked in when something refers to it).
void LinkAesKeyCache();

} // namespace kelra::detail
