# kelra_browser on POSIX systems: the browser's process, profile folder and user.
target_sources(kelra_browser PRIVATE
  src/BrowserProcess_posix.cpp
  src/BrowserProfile_posix.cpp
  src/BrowserUser_posix.cpp)
