# kelra_common on Windows. CRC-32 from zlib (our cross-build, scripts/win-deps.sh).
target_sources(kelra_common PRIVATE
  src/os/ExePath_win32.cpp
  src/os/ProgramNames_win32.cpp
  src/os/LocaleFormat_win32.cpp
  src/os/FileIo_win32.cpp
  src/os/AtomicFile_win32.cpp
  src/os/MachineFolder_win32.cpp
  src/os/FileIdentity_win32.cpp
  src/Crc32Zlib.cpp)
find_package(ZLIB REQUIRED)
target_link_libraries(kelra_common PRIVATE ZLIB::ZLIB)
