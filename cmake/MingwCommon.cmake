# Shared part of the mingw-w64 toolchain files; KELRA_MINGW_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KELRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KELRA_MINGW_TRIPLE}-windres)

# The libraries our script cross-builds (scripts/win-deps.sh) live in the build tree; the
# folder is handed in as KELRA_WIN_DEPS (the presets set it).
set(CMAKE_FIND_ROOT_PATH /usr/${KELRA_MINGW_TRIPLE} ${KELRA_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Debian's mingw zlib comes as libz.a and as the import library of zlib1.dll; find_package(ZLIB)
# would take the import library, and the programs would then need a DLL we do not ship.
set(ZLIB_USE_STATIC_LIBS ON)

# Programs built for the machine's own architecture run through wine64: the tests, and the
# checks some libraries' configure steps run (CMake 3.25 crashes at a try_run without one).
find_program(KELRA_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KELRA_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELRA_WINE64})
endif()
