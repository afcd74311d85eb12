# The launcher's start loads neither the transfer nor the archive library nor ISA-L: they and
# their dependencies would be loaded and relocated before the splash could show, and they are
# only needed once the update runs (loaded then by the net and archive adapters and the first
# CRC).
#   cmake -DPROGRAM=<executable> -P start_libraries.cmake
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE loaded RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
foreach(library libcurl libarchive libisal)
  if(loaded MATCHES "(^|\n)[ \t]*${library}[.-]")
    message(FATAL_ERROR "${PROGRAM} loads ${library} at start:\n${loaded}")
  endif()
endforeach()
if(NOT loaded MATCHES "libQt6Widgets")
  message(FATAL_ERROR "unexpected ldd output for ${PROGRAM}:\n${loaded}")
endif()
