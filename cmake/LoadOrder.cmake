# The dynamic loader looks every symbol up along the program's libraries in
# load order, so a library that binds many symbols to itself pays for every
# library in front of it. Debian's WebKit links its speech voices, and one of
# them (the "time" voice) is about 31,000 such relocations, a third of all the
# program's, far down the order: named first, its lookups end at once, and
# the program reaches main() 30-40 ms sooner (120-140 ms before). The library
# is loaded either way and none of it is used here; where WebKit does not
# link it, nothing is added.
function(orvel_load_first target)
  set(webkit "")
  foreach(library IN LISTS ORVEL_DEPS_LINK_LIBRARIES)
    if(library MATCHES "libwebkitgtk-6\\.0\\.so")
      set(webkit "${library}")
    endif()
  endforeach()
  if(NOT webkit OR NOT CMAKE_READELF)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_READELF} -d "${webkit}" OUTPUT_VARIABLE dynamic ERROR_QUIET)
  set(voice libflite_cmu_time_awb.so.1)
  if(NOT dynamic MATCHES "\\[${voice}\\]")
    return()
  endif()
  find_library(ORVEL_WEBKIT_VOICE NAMES ${voice})
  if(ORVEL_WEBKIT_VOICE)
    # Link options come before the objects and libraries on the command line.
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" "${ORVEL_WEBKIT_VOICE}"
                        "LINKER:--pop-state")
  endif()
endfunction()
