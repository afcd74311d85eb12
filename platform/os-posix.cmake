# kelra_platform on POSIX systems: X11 through xcb, the session bus through libdbus.
target_sources(kelra_platform PRIVATE
  posix/DesktopEntry_posix.cpp
  posix/Display_posix.cpp
  posix/Elevation_posix.cpp
  posix/Process_posix.cpp
  posix/SessionVariables_posix.cpp
  posix/SingleInstance_posix.cpp
  posix/Taskbar_posix.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-randr)
target_link_libraries(kelra_platform PRIVATE PkgConfig::DBUS PkgConfig::XCB)
