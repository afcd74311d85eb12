# 64-bit Windows: the same code as the shipping 32-bit build, built so the tests can run it
# under wine64 (these machines cannot execute 32-bit code).
set(KELRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/MingwCommon.cmake)
