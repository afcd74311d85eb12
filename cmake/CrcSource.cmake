# kelra_crc_source(OUTPUT <file.cpp> FILE <path> NAME <namespace::constant> [DEPENDS <targets>])
#
# Generates a C++ source defining `const char* const <constant>` as the CRC text of FILE,
# computed when FILE changes. The tool that computes it (CrcSource.cpp beside this file) is
# built with the build machine's own compiler, never the target's: a cross build (Windows
# from Linux) cannot run the programs it makes, and the same step serves every build, so the
# text is found the same way everywhere.
set(KELRA_CRC_SOURCE_TOOL_SOURCE ${CMAKE_CURRENT_LIST_DIR}/CrcSource.cpp)

function(kelra_crc_source)
  cmake_parse_arguments(C "" "OUTPUT;FILE;NAME" "DEPENDS" ${ARGN})
  if(NOT C_OUTPUT OR NOT C_FILE OR NOT C_NAME)
    message(FATAL_ERROR "kelra_crc_source: OUTPUT, FILE and NAME are required")
  endif()
  # The host compiler: outside the cross toolchain's root, whatever the toolchain says.
  find_program(KELRA_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(tool ${CMAKE_BINARY_DIR}/host-tools/kelra_crc_source)
  if(NOT TARGET kelra_host_crc_source)
    add_custom_command(
      OUTPUT ${tool}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
      COMMAND ${KELRA_HOST_CXX} -std=c++17 -O2 -Wall -Wextra -Werror
              -o ${tool} ${KELRA_CRC_SOURCE_TOOL_SOURCE}
      DEPENDS ${KELRA_CRC_SOURCE_TOOL_SOURCE}
      COMMENT "Build-machine tool: CRC text of a file"
      VERBATIM)
    add_custom_target(kelra_host_crc_source DEPENDS ${tool})
  endif()
  get_filename_component(dir ${C_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${C_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${tool} ${C_FILE} ${C_OUTPUT} ${C_NAME}
    DEPENDS ${tool} ${C_FILE} ${C_DEPENDS}
    COMMENT "CRC text of ${C_FILE}"
    VERBATIM)
endfunction()
