# One place for compiler warnings. KELRA_WERROR turns them into errors (CI sets it).
option(KELRA_WERROR "Treat warnings as errors" OFF)

function(kelra_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(KELRA_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                             -Wnon-virtual-dtor -Wcast-align
                                             -Woverloaded-virtual -Wimplicit-fallthrough)
    if(KELRA_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
