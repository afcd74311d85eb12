# kelra_net on Windows: our own static cross-build of libcurl (scripts/win-deps.sh) over
# Schannel, which verifies certificates against the Windows store: the build names no CA file,
# and neither does the client.
find_package(CURL 7.88.1 CONFIG REQUIRED)
target_link_libraries(kelra_net PRIVATE CURL::libcurl)
target_sources(kelra_net PRIVATE src/CurlLibrary_win32.cpp)
