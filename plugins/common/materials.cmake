# kalo_add_material(NAME SOURCES ... [COMPILES_IN lib ...] [RESOURCES file.krc])
#
# A material deliverable: NAME<year>.dlt for every host version, each linked
# with the material skeleton of its year, the renderer of its year and the
# libraries it compiles in; DllMain is exported beside the library entry
# points. The same sources are also built into NAME_testlib, a static
# library for the newest host version, which the deliverable's unit tests
# link (the modules themselves are only ever loaded by the host).
function(kalo_add_material name)
  cmake_parse_arguments(ARG "" "RESOURCES" "SOURCES;COMPILES_IN" ${ARGN})
  list(GET KALO_HOST_VERSIONS -1 test_year)
  if(NOT TARGET krender${test_year})
    message(STATUS "${name}: renderer stand-in not built yet; skipped")
    return()
  endif()
  kalo_add_deliverable(${name} TYPE dlt SOURCES ${ARG_SOURCES} COMPILES_IN ${ARG_COMPILES_IN}
                       RENDERER)
  foreach(target ${${name}_TARGETS})
    string(REGEX MATCH "[0-9][0-9][0-9][0-9]$" year ${target})
    target_link_libraries(${target} PRIVATE kalo_materialscaffold${year})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    if(ARG_RESOURCES AND COMMAND kalo_add_resources)
      kalo_add_resources(${target} ${ARG_RESOURCES})
    endif()
  endforeach()

  set(lib ${name}_testlib)
  add_library(${lib} STATIC ${ARG_SOURCES})
  target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${lib} PUBLIC kalo_materialscaffold${test_year} ${ARG_COMPILES_IN}
                        kalo${test_year} krender${test_year})
  if(ARG_RESOURCES AND COMMAND kalo_add_resources)
    kalo_add_resources(${lib} ${ARG_RESOURCES})
  endif()
  set(${name}_TARGETS ${${name}_TARGETS} PARENT_SCOPE)
endfunction()

# kalo_add_material_tests(NAME [LINKS ...]): NAME_tests from tests/*.cpp,
# linked with the whole of NAME_testlib (its resource table and static
# descriptors register themselves at start-up, so nothing may be dropped).
function(kalo_add_material_tests name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT TARGET ${name}_testlib OR NOT tests OR NOT TARGET kalo_materials_testing)
    return()
  endif()
  kalo_add_tests(${name}_tests SOURCES ${tests}
                 LINKS "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_testlib>" kalo_materials_testing ${ARG_LINKS})
endfunction()
