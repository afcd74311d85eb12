# Linking the suites is a large part of a build on two cores, and GNU ld is the slow part of it:
# Linux builds link with LLVM's lld when it is installed (KELRA_LINKER=bfd keeps GNU ld).
set(KELRA_LINKER "lld" CACHE STRING "Linker of the Linux builds: lld or bfd")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND KELRA_LINKER STREQUAL "lld")
  find_program(KELRA_LLD_PROGRAM ld.lld)
  if(KELRA_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  else()
    message(STATUS "ld.lld not found: linking with the compiler's default linker")
  endif()
endif()
