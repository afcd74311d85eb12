# kelra_archive on Windows: our own static cross-build (scripts/win-deps.sh: CNG for WinZip
# AES, zlib), found through its package file.
target_sources(kelra_archive PRIVATE src/os/ArchiveNames_win32.cpp src/os/AesKeyCache_win32.cpp
                                     src/os/ArchiveLibrary_win32.cpp)
find_package(LibArchive 3.6.2 CONFIG REQUIRED)
target_link_libraries(kelra_archive PRIVATE LibArchive::LibArchive)
