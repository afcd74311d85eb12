# 32-bit Windows, the build players get. The posix thread model gives std::thread and friends
# (winpthreads), linked statically like libgcc and libstdc++: the programs need no DLL of ours.
set(KELRA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/MingwCommon.cmake)
