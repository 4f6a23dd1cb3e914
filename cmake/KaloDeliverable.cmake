# kalo_add_deliverable(NAME TYPE <dlt|dlo|dlr|dlm|dlv|dlx>
#                      [HOSTS 2014 2015 ...] SOURCES ...
#                      [COMPILES_IN lib ...] [LINKS lib ...]
#                      [RENDERER] [EXPORTS symbol ...])
#
# Builds one loadable module per host version, named NAME<year>.<TYPE> in the
# build's plug-in folder, e.g. kaloblendmtl2017.dlt. Each build is compiled
# with KALO_HOST_VERSION=<year>, links that version's host-SDK stand-in (and
# with RENDERER, the renderer core and its host plug-in of that version), and
# exports nothing but the plug-in entry points. COMPILES_IN names the static
# subsystem libraries the deliverable carries its own copy of. HOSTS defaults
# to all four versions; versions missing from KALO_HOST_VERSIONS are skipped.
set(KALO_DEFAULT_EXPORTS DllMain LibDescription LibNumberClasses LibClassDesc LibVersion
    LibInitialize LibShutdown CanAutoDefer)

function(kalo_add_deliverable name)
  cmake_parse_arguments(ARG "RENDERER" "TYPE" "HOSTS;SOURCES;COMPILES_IN;LINKS;EXPORTS" ${ARGN})
  if(NOT ARG_TYPE MATCHES "^(dlt|dlo|dlr|dlm|dlv|dlx|dlu)$")
    message(FATAL_ERROR "kalo_add_deliverable(${name}): TYPE must be one of dlt dlo dlr dlm dlv dlx dlu")
  endif()
  if(NOT ARG_HOSTS)
    set(ARG_HOSTS 2014 2015 2016 2017)
  endif()
  set(exports ${KALO_DEFAULT_EXPORTS} ${ARG_EXPORTS})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  set(body "{\n  global:\n")
  foreach(sym ${exports})
    string(APPEND body "    ${sym};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(GENERATE OUTPUT ${script} CONTENT "${body}")

  set(built "")
  foreach(year ${ARG_HOSTS})
    if(NOT year IN_LIST KALO_HOST_VERSIONS)
      continue()
    endif()
    set(target ${name}${year})
    add_library(${target} MODULE ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES
      PREFIX "" SUFFIX ".${ARG_TYPE}" OUTPUT_NAME ${target}
      LIBRARY_OUTPUT_DIRECTORY ${KALO_PLUGIN_DIR}
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_definitions(${target} PRIVATE KALO_HOST_VERSION=${year})
    target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,--no-undefined
      -Wl,--exclude-libs,ALL)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    target_link_libraries(${target} PRIVATE ${ARG_COMPILES_IN} ${ARG_LINKS} kalo_maxsdk${year})
    if(ARG_RENDERER)
      target_link_libraries(${target} PRIVATE kalo${year} krender${year})
    endif()
    list(APPEND built ${target})
  endforeach()
  set(${name}_TARGETS ${built} PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY KALO_DELIVERABLES ${built})
endfunction()
