# kelra2update on POSIX systems.
target_sources(kelra_update_cli PRIVATE Console_posix.cpp)
