# kelra_platform on Windows.
target_sources(kelra_platform PRIVATE
  win32/DesktopEntry_win32.cpp
  win32/Display_win32.cpp
  win32/Process_win32.cpp
  win32/SingleInstance_win32.cpp
  win32/Taskbar_win32.cpp)
target_link_libraries(kelra_platform PRIVATE shell32 ole32 advapi32 user32 uuid)
