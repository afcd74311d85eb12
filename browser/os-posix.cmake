# kelra_browser on POSIX systems: the browser's process and pipe, profile folder and user;
# frames decoded by libpng and libjpeg.
find_package(nlohmann_json 3 REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_sources(kelra_browser PRIVATE
  src/BrowserPipe_posix.cpp
  src/BrowserProcess_posix.cpp
  src/BrowserProfile_posix.cpp
  src/BrowserUser_posix.cpp
  src/PageUser_posix.cpp
  src/FrameDecode_posix.cpp)
target_link_libraries(kelra_browser PRIVATE PNG::PNG JPEG::JPEG)
