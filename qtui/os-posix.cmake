# kelra_qtui on POSIX systems: the compositor is asked through Xlib.
target_sources(kelra_qtui PRIVATE src/Compositor_posix.cpp)
find_package(X11 REQUIRED)
target_link_libraries(kelra_qtui PRIVATE X11::X11)
