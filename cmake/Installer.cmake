# The Windows players' installer (deploy/windows/installer.nsi), made by Debian's makensis from
# this build's programs: `cmake --build --preset win32 --target installer` writes
# <build>/installer/kelra2launcher-<version>-Windows-<x86|amd64>-setup.exe. The win32 one is what
# players get; the win64 twin is what the suites install and uninstall under wine64.
# Stage: the files the installer carries, the same set as the Linux game-folder package.
if(NOT WIN32)
  return()
endif()
find_program(KELRA_MAKENSIS makensis REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(installer_arch amd64)
else()
  set(installer_arch x86)
endif()
set(installer_dir ${CMAKE_BINARY_DIR}/installer)
set(installer_stage ${installer_dir}/stage)
set(KELRA_INSTALLER
    ${installer_dir}/kelra2launcher-${PROJECT_VERSION}-Windows-${installer_arch}-setup.exe
    CACHE INTERNAL "The Windows installer the installer target writes")
set(installer_script ${PROJECT_SOURCE_DIR}/deploy/windows/installer.nsi)
set(runtime ${PROJECT_SOURCE_DIR}/browser/runtime)
file(GLOB_RECURSE runtime_files CONFIGURE_DEPENDS ${runtime}/*)
add_custom_command(
  OUTPUT ${KELRA_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${installer_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${installer_stage}/launcher
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kelra2launcher> $<TARGET_FILE:ZulLauncher>
          ${PROJECT_SOURCE_DIR}/deploy/kelra2.settings ${installer_stage}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${runtime} ${installer_stage}/launcher
  COMMAND ${KELRA_MAKENSIS} -V2 -WX -DARCH=${installer_arch} -DVERSION=${PROJECT_VERSION}
          -DSTAGE=${installer_stage} -DICON=${PROJECT_SOURCE_DIR}/art/icons/launcher.ico
          -DOUTFILE=${KELRA_INSTALLER} ${installer_script}
  DEPENDS kelra2launcher ZulLauncher ${installer_script} ${PROJECT_SOURCE_DIR}/deploy/kelra2.settings
          ${runtime_files}
  COMMENT "Making the Windows installer (${installer_arch})"
  VERBATIM)
add_custom_target(installer ALL DEPENDS ${KELRA_INSTALLER})
