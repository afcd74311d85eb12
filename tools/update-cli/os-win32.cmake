# kelra2update on Windows: the console of a Windows program.
target_sources(kelra_update_cli PRIVATE Console_win32.cpp)
