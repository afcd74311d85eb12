# kelra_archive on POSIX systems: the system's libarchive, loaded by the first reader rather
# than at the program's start (src/ArchiveLibrary.h): only its headers are used here.
target_sources(kelra_archive PRIVATE src/os/ArchiveNames_posix.cpp src/os/AesKeyCache_posix.cpp
                                     src/os/ArchiveLibrary_posix.cpp)
find_package(LibArchive REQUIRED)
include(Soname)
kelra_soname(archive_soname ${LibArchive_LIBRARIES})
target_include_directories(kelra_archive PRIVATE ${LibArchive_INCLUDE_DIRS})
target_compile_definitions(kelra_archive PRIVATE KELRA_ARCHIVE_SONAME="${archive_soname}")
# The program's key cache stands in for nettle's three functions (src/os/AesKeyCache_posix.cpp)
# in the libarchive loaded later: the program must offer them to the dynamic linker, which it
# would not do by itself now that no library linked at build time asks for them.
target_link_options(kelra_archive INTERFACE
  LINKER:--export-dynamic-symbol=nettle_aes128_set_encrypt_key
  LINKER:--export-dynamic-symbol=nettle_aes192_set_encrypt_key
  LINKER:--export-dynamic-symbol=nettle_aes256_set_encrypt_key)
