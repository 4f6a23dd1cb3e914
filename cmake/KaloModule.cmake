# Helpers shared by every module folder.
#
# kalo_add_library(NAME [SOURCES ...] [GLOB] [INCLUDE dir] [LINKS ...])
#   A static, position-independent library with hidden visibility. Every
#   deliverable that links it gets its own copy of its globals, and no copy
#   can interpose another's.
# kalo_add_tests(NAME [SOURCES ...] [GLOB [DIR dir]] LINKS ...)
#   One GoogleTest executable for a module, registered with CTest.
function(kalo_add_library name)
  cmake_parse_arguments(ARG "GLOB" "INCLUDE" "SOURCES;LINKS" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(ARG_GLOB)
    file(GLOB globbed CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
    list(APPEND srcs ${globbed})
  endif()
  add_library(${name} STATIC ${srcs})
  if(NOT ARG_INCLUDE)
    set(ARG_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_LINKS)
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  endif()
endfunction()

function(kalo_add_tests name)
  cmake_parse_arguments(ARG "GLOB" "DIR" "SOURCES;LINKS" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  if(ARG_GLOB)
    file(GLOB globbed CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
    list(APPEND srcs ${globbed})
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
