# The game-folder package: `cmake --build --preset ci --target package` writes
# build/ci/package/kelra2launcher-<version>-<system>-<processor>.tar.gz. Its one folder holds
# what the install() rules of the programs name (the launcher, the updater, the browser's
# runtime files, a sample kelra2.settings); the programs find every file beside themselves and
# carry no build-tree paths (CMake drops the build RPATH on install), so the folder runs
# wherever it is unpacked.
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME kelra2launcher)
set(CPACK_PACKAGE_VENDOR Quintor)
set(CPACK_PACKAGE_FILE_NAME
    "kelra2launcher-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(KELRA_PACKAGE_FILE ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.tar.gz
    CACHE INTERNAL "The game-folder package the package target writes")
include(CPack)
