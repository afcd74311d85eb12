# The launcher program on Windows: the Win32 windows (winui) over the front end, the page
# bridge and the update engine. The page's engine is the browser adapter when this build has
# it; without it the program still starts, and its splash reports that no page can come.
add_executable(kelra2launcher WIN32
  win32/main.cpp
  win32/WinLauncher.cpp
  win32/WebAddress_win32.cpp
  win32/Startup.cpp)
target_include_directories(kelra2launcher PRIVATE win32)
target_link_libraries(kelra2launcher PRIVATE
  kelra_winui kelra_launcher_front kelra_launcher_update kelra_core_bridge kelra_core_update
  kelra_core_options kelra_net kelra_archive kelra_platform kelra_updater_image kelra_common
  shell32 ole32 oleaut32 uuid)
if(TARGET kelra_browser)
  target_sources(kelra2launcher PRIVATE win32/BrowserEngine.cpp)
  target_link_libraries(kelra2launcher PRIVATE kelra_browser)
else()
  target_sources(kelra2launcher PRIVATE win32/NoBrowserEngine.cpp)
endif()
kelra_warnings(kelra2launcher)
# The player's program asks for administrator rights itself; common controls 6 for the dialog.
kelra_win_resources(kelra2launcher NAME kelra2launcher VERSION 2.0.0.1
                    DESCRIPTION "Vardo2 Game Launcher" PRODUCT "Vardo2 Game Launcher"
                    COMPANY "Quintor" ICON ${PROJECT_SOURCE_DIR}/art/icons/launcher.ico
                    EXECUTION_LEVEL requireAdministrator)
