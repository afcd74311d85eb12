// Windows: libarchive decrypts WinZip AES through CNG, whose key objects are made once per
// entry; there is no per-block key expansion to save, so there is nothing to cache.

#include "../AesKeyCache.h"

namespace kelra::detail {

void LinkAesKeyCache()
{}

} // namespace kelra::detail
