# The launcher's window on POSIX systems: web addresses open with xdg-open.
target_sources(kelra_launcher_window PRIVATE src/WebAddress_posix.cpp)
