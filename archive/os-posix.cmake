# kelra_archive on POSIX systems: the system's libarchive.
target_sources(kelra_archive PRIVATE src/os/ArchiveNames_posix.cpp src/os/AesKeyCache_posix.cpp)
find_package(LibArchive REQUIRED)
target_link_libraries(kelra_archive PRIVATE LibArchive::LibArchive)
