# The updater on POSIX systems: its window in Qt.
target_sources(kelra_updater PRIVATE src/LauncherAside_posix.cpp)
target_sources(ZulLauncher PRIVATE app/UpdaterApplication_posix.cpp)

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
add_library(kelra_updater_window STATIC
  window/ZulLauncherWindow.cpp include/kelra/updater/ZulLauncherWindow.h)
set_target_properties(kelra_updater_window PROPERTIES AUTOMOC ON)
target_link_libraries(kelra_updater_window PUBLIC kelra_updater kelra_qtui Qt6::Widgets)
kelra_add_art(kelra_updater_window updater)

# Beside the launcher in the game-folder package (cmake/Packaging.cmake).
install(TARGETS ZulLauncher DESTINATION .)
