# kelra_net on POSIX systems: the system's libcurl, loaded by the first client rather than at
# the program's start (src/CurlLibrary.h): only its headers are used here.
find_package(CURL REQUIRED)
include(Soname)
kelra_soname(curl_soname ${CURL_LIBRARIES})
target_sources(kelra_net PRIVATE src/CurlLibrary_posix.cpp)
target_include_directories(kelra_net PRIVATE ${CURL_INCLUDE_DIRS})
target_compile_definitions(kelra_net PRIVATE KELRA_CURL_SONAME="${curl_soname}")
