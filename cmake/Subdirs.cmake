# kelra_add_subdirs(): adds every direct subfolder that has a CMakeLists.txt, in name order,
# so a new module folder joins the build without editing its parent.
function(kelra_add_subdirs)
  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list IN LISTS lists)
    get_filename_component(dir ${list} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
