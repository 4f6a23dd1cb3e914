# Link-time layout of a library's hot code.
#
#   kalo_hot_layout(LIBRARY <name> ORDER <file> [OBJECTS <name> ...])
#
# The render's hot functions lay scattered through the renderer core among
# set-up, error and end-of-frame code, and the core's hot set is larger than
# the instruction cache shares it gets beside the ray tracer's. Each function
# gets a section of its own (-ffunction-sections, in LIBRARY and in the static
# libraries OBJECTS that are linked into it) and lld lays out the functions
# ORDER names first, in its order, the rest after them as before. Only
# addresses move: every instruction the compiler made of a function stays as
# it was.
#
# ORDER is written by tools/layout-order from a profile. A name in it that the
# code no longer has costs a linker warning in the build of the newest host
# version (the one the profile comes from) and nothing else. Without lld, and
# in the fuzz build, the library links in the usual order.
include(CheckLinkerFlag)

function(kalo_hot_layout)
  cmake_parse_arguments(ARG "" "LIBRARY;ORDER" "OBJECTS" ${ARGN})
  if(KALO_FUZZ)
    return()
  endif()
  get_filename_component(order ${ARG_ORDER} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  check_linker_flag(CXX -fuse-ld=lld KALO_HAVE_LLD)
  if(NOT KALO_HAVE_LLD)
    message(STATUS "${ARG_LIBRARY}: lld not found (Debian package lld), hot functions not laid out together")
    return()
  endif()
  foreach(name ${ARG_LIBRARY} ${ARG_OBJECTS})
    set(targets ${name})
    foreach(year ${KALO_HOST_VERSIONS})
      list(APPEND targets ${name}${year})
    endforeach()
    foreach(t ${targets})
      if(NOT TARGET ${t})
        continue()
      endif()
      target_compile_options(${t} PRIVATE -ffunction-sections)
      if(NOT name STREQUAL ARG_LIBRARY)
        continue()
      endif()
      target_link_options(${t} PRIVATE -fuse-ld=lld -Wl,--symbol-ordering-file=${order})
      if(KALO_SANITIZE OR NOT t STREQUAL ${name}${KALO_TEST_HOST_VERSION})
        target_link_options(${t} PRIVATE -Wl,--no-warn-symbol-ordering)
      endif()
      set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS ${order})
    endforeach()
  endforeach()
endfunction()
