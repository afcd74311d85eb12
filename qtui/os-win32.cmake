# kelra_qtui on Windows.
target_sources(kelra_qtui PRIVATE src/Compositor_win32.cpp)
