# kelra_add_art(<target> <set>...)
#
# Links the pictures of art/<set>/ into <target> as Qt resources, reachable as
# ":/<set>/<file>" (for example ":/updater/background.png", ":/splash/close.png",
# ":/launcher/skin.png"). The pictures are made by art/make-art.sh and committed.
set(KELRA_ART_DIR ${CMAKE_CURRENT_LIST_DIR})

function(kelra_add_art target)
  foreach(set IN LISTS ARGN)
    file(GLOB files CONFIGURE_DEPENDS ${KELRA_ART_DIR}/${set}/*.png ${KELRA_ART_DIR}/${set}/*.gif)
    if(NOT files)
      message(FATAL_ERROR "kelra_add_art: no pictures in art/${set}")
    endif()
    qt_add_resources(${target} "kelra_art_${set}" PREFIX "/" BASE ${KELRA_ART_DIR} FILES ${files})
  endforeach()
endfunction()
