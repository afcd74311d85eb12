# The updater on Windows: its window in Win32.
target_sources(kelra_updater PRIVATE src/LauncherAside_win32.cpp)
target_sources(ZulLauncher PRIVATE app/UpdaterApplication_win32.cpp)

enable_language(RC)
add_library(kelra_updater_window STATIC window/win32/ZulLauncherWindow.cpp)
target_link_libraries(kelra_updater_window PUBLIC kelra_updater kelra_winui_kit)
# The pictures travel as resources of every program that links the window: a resource in a
# static library would be dropped by the linker, nothing refers to it by symbol.
set(updater_art_rc ${CMAKE_CURRENT_BINARY_DIR}/generated/UpdaterArt.rc)
configure_file(window/win32/UpdaterArt.rc.in ${updater_art_rc} @ONLY)
file(GLOB updater_art CONFIGURE_DEPENDS ${KELRA_ART_DIR}/updater/*)
set_source_files_properties(${updater_art_rc} PROPERTIES OBJECT_DEPENDS "${updater_art}")
target_sources(kelra_updater_window INTERFACE ${updater_art_rc})
