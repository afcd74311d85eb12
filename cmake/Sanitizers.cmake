# KELRA_SANITIZER (the asan and tsan presets set it): which sanitizer the build's flags turn on.
# Every program of such a build gets the runtime's default options compiled in, the same as
# the test presets put in the environment. A program started with a cleared environment
# (pkexec runs the elevated launcher so) would otherwise run with the runtime's own defaults:
# third-party leaks reported, exit status 1, the report only on a stderr nobody reads.
set(KELRA_SANITIZER "" CACHE STRING "The sanitizer the build flags turn on: address, thread or empty")

function(kelra_sanitizer_defaults)
  if(KELRA_SANITIZER STREQUAL "")
    return()
  elseif(KELRA_SANITIZER STREQUAL "address")
    set(template ${PROJECT_SOURCE_DIR}/tests/sanitizers/asan_defaults.cpp.in)
    set(supp ${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp)
    set(KELRA_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/reports/asan)
  elseif(KELRA_SANITIZER STREQUAL "thread")
    set(template ${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan_defaults.cpp.in)
    set(supp ${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp)
    set(KELRA_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/reports/tsan)
  else()
    message(FATAL_ERROR "KELRA_SANITIZER: address, thread or empty, not '${KELRA_SANITIZER}'")
  endif()
  # The suppressions go in as text: the elevated program may not be allowed to read the
  # source folder.
  file(READ ${supp} KELRA_SANITIZER_SUPPRESSIONS)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${supp})
  configure_file(${template} ${CMAKE_BINARY_DIR}/sanitizer_defaults.cpp @ONLY)
  add_library(kelra_sanitizer_defaults OBJECT ${CMAKE_BINARY_DIR}/sanitizer_defaults.cpp)

  # Every executable of the build, wherever it was added.
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_link_libraries(${target} PRIVATE kelra_sanitizer_defaults)
      endif()
    endforeach()
  endwhile()
endfunction()
