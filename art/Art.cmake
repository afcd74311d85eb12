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

# kelra_bake_art(<target> <header> <Name>=<picture>...)
#
# Decodes pictures of art/ at build time (art/bake/BakeArt.cpp) into <target>'s sources:
# "#include <header>" declares kelra::art::k<Name>, a BakedPicture (kelra/art/BakedPicture.h)
# of premultiplied ARGB32 pixels; a GIF gives its first frame. For windows whose first frame
# must show without decoding anything at run time.
function(kelra_bake_art target header)
  if(NOT TARGET kelra_bake_art)
    find_package(Qt6 REQUIRED COMPONENTS Gui)
    add_executable(kelra_bake_art ${KELRA_ART_DIR}/bake/BakeArt.cpp)
    target_link_libraries(kelra_bake_art PRIVATE Qt6::Gui)
    kelra_warnings(kelra_bake_art)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/baked_art/${target})
  get_filename_component(stem ${header} NAME_WE)
  set(pictures "")
  set(arguments "")
  foreach(entry IN LISTS ARGN)
    string(REGEX MATCH "^([A-Za-z0-9]+)=(.+)$" matched "${entry}")
    if(NOT matched)
      message(FATAL_ERROR "kelra_bake_art: expected Name=picture, got ${entry}")
    endif()
    list(APPEND pictures ${KELRA_ART_DIR}/${CMAKE_MATCH_2})
    list(APPEND arguments "${CMAKE_MATCH_1}=${KELRA_ART_DIR}/${CMAKE_MATCH_2}")
  endforeach()
  # A sanitizer build's tool must not fail the build over the toolkit's leaks at exit.
  add_custom_command(
    OUTPUT ${dir}/${header} ${dir}/${stem}.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:kelra_bake_art> ${dir}/${header} ${dir}/${stem}.cpp ${arguments}
    DEPENDS kelra_bake_art ${pictures}
    COMMENT "Baking ${header}"
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/${header} ${dir}/${stem}.cpp)
  target_include_directories(${target} PUBLIC ${dir} ${KELRA_ART_DIR}/bake/include)
endfunction()
