# kelra_net on POSIX systems: the system's libcurl.
find_package(CURL REQUIRED)
target_link_libraries(kelra_net PRIVATE CURL::libcurl)
