# kelra_common on POSIX systems. CRC-32 from ISA-L (Debian ships no MinGW build of it)
# where it exists.
target_sources(kelra_common PRIVATE
  src/os/ExePath_posix.cpp
  src/os/ProgramNames_posix.cpp
  src/os/LocaleFormat_posix.cpp
  src/os/FileIo_posix.cpp
  src/os/AtomicFile_posix.cpp
  src/os/MachineFolder_posix.cpp
  src/os/FileIdentity_posix.cpp
  src/os/SharedLibrary_posix.cpp)
target_link_libraries(kelra_common PRIVATE ${CMAKE_DL_LIBS})
# Debian ships ISA-L for 64-bit x86 only: the 32-bit build takes zlib's CRC, as Windows does.
option(KELRA_CRC_ZLIB "CRC-32 from zlib instead of ISA-L" OFF)
if(KELRA_CRC_ZLIB)
  target_sources(kelra_common PRIVATE src/Crc32Zlib.cpp)
  find_package(ZLIB REQUIRED)
  target_link_libraries(kelra_common PRIVATE ZLIB::ZLIB)
  return()
endif()
target_sources(kelra_common PRIVATE src/Crc32Isal.cpp)
# ISA-L is loaded by the first CRC rather than at the program's start (src/Crc32Isal.cpp):
# only its header is used here.
find_library(ISAL_LIBRARY NAMES isal REQUIRED)
find_path(ISAL_INCLUDE_DIR isa-l/crc.h REQUIRED)
include(Soname)
kelra_soname(isal_soname ${ISAL_LIBRARY})
target_include_directories(kelra_common PRIVATE ${ISAL_INCLUDE_DIR})
target_compile_definitions(kelra_common PRIVATE KELRA_ISAL_SONAME="${isal_soname}")
