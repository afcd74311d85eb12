# kelra_browser on Windows: Edge or Chrome found through the registry and the install folders,
# started in a job object with the protocol pipe as its C runtime's descriptors 3 and 4;
# frames decoded by the system's imaging component (WIC).
target_sources(kelra_browser PRIVATE
  src/BrowserFind_win32.cpp
  src/BrowserPipe_win32.cpp
  src/BrowserProcess_win32.cpp
  src/BrowserProfile_win32.cpp
  src/BrowserStart_win32.cpp
  src/BrowserUser_win32.cpp
  src/FrameDecode_win32.cpp)
target_link_libraries(kelra_browser PRIVATE windowscodecs ole32 advapi32 uuid)

# The JSON library is headers only, but Debian installs it for the machine's own compiler
# under /usr/include, which a Windows build must not search as a whole: a folder of the build
# holds a link to its headers alone.
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(KELRA_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(json_include ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${json_include})
  file(CREATE_LINK ${KELRA_JSON_HEADERS}/nlohmann ${json_include}/nlohmann SYMBOLIC)
  add_library(kelra_json INTERFACE)
  target_include_directories(kelra_json SYSTEM INTERFACE ${json_include})
  add_library(nlohmann_json::nlohmann_json ALIAS kelra_json)
endif()
