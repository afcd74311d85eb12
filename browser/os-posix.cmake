# kelra_browser on POSIX systems: the browser's process and pipe, profile folder and user.
target_sources(kelra_browser PRIVATE
  src/BrowserPipe_posix.cpp
  src/BrowserProcess_posix.cpp
  src/BrowserProfile_posix.cpp
  src/BrowserUser_posix.cpp)
