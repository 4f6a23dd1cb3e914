# The build rules, one per kind of module. Every module folder calls one of
# them and nothing else: the rule finds the sources, fans out over the host
# versions where the module touches the host SDK, checks that the module
# stands on its floor and compiles each of its public headers alone.
#
#   kalo_add_library(NAME FLOOR <floor> [SHARED|INTERFACE] ...)
#   kalo_add_component(NAME ...)      code compiled into several deliverables
#   kalo_add_deliverable(NAME TYPE <dlt|dlo|...> ...)
#   kalo_add_program(NAME FLOOR <floor> ...)
#   kalo_add_tests(NAME ...)
#   kalo_add_test_library(NAME ...)   test doubles and fixtures
#   kalo_add_test_module(NAME ...)    a loadable module only tests load
#   kalo_add_benchmark(TOPIC ...)     what bench/TOPIC.cpp links, from its module's folder
#   kalo_add_benchmarks(...)          bench/: one program per bench/*.cpp
#   kalo_require(PACKAGE <find_package args> DEBIAN <debian package>)
#
# A library built per host version that something loads by name has a fixed
# file name and folder (kalo_add_library OUTPUT_NAME, OUTPUT_DIR, `<year>` in
# them standing for the version). What a deliverable, a program or a test
# loads or runs by name at run time is its RUNTIME_DEPENDS: built before it,
# handed to tests as <NAME>_FILE and <NAME>_DIR.
#
# Layout every rule assumes of a module folder: public headers in include/,
# sources in src/ (all *.cpp and *.c below it: the one glob of every module),
# unit tests in tests/*.cpp. SOURCE_DIRS names other source folders where a
# module keeps its sources elsewhere; SOURCES lists sources explicitly.
#
# Dependencies are named by their base names. DEPENDS are public (the
# module's headers include them), PRIVATE are for its sources only.
#
# Host versions: every module is compiled once. What differs by host year is
# built once per year of KALO_HOST_VERSIONS, as NAME<year> with the target
# property KALO_HOST_VERSION and the definition KALO_HOST_VERSION=<year>
# (from the host SDK of that year): the host SDK itself, and every shared
# library, program and deliverable that links it, each from its module's
# objects compiled once plus the few HOST_VERSION_SOURCES that use the year
# ("max/core/hostversion.h"). Every other source compiles without
# KALO_HOST_VERSION, so using the year there fails to compile. Such a module
# also has NAME, an interface target with its headers and dependencies,
# which is what code compiled once builds against. A dependency on one is
# resolved when a target is linked, from the target's own KALO_HOST_VERSION:
# a static library compiled once that uses the host SDK links, in each
# year's module, that year's SDK. Tests, test doubles and benchmarks are on
# the newest version, KALO_TEST_HOST_VERSION.

# Floors, lowest first. A module may depend only on modules of its own floor
# or lower; the header check keeps its headers from reaching anything else.
#   contracts     records and interfaces several subsystems share
#   system        the Windows stand-in
#   utility       the utility library
#   outside       stand-ins of the outside parties deliverables talk to
#   libraries     the suite's libraries
#   hostsdk       the host SDK stand-in and what calls into it
#   renderapi     the renderer API every deliverable codes against, which
#                 the renderer stand-in implements
#   renderer      the renderer stand-in, which builds on the suite's
#                 libraries below it as the real core does on its own
#   engines       the renderer-side engines the suite ships (hair, displacement)
#   components    code several deliverables compile in
#   deliverables  the plug-ins
#   host          the headless host, which loads deliverables: nothing but
#                 tests may link it
# Tests, test doubles and benchmarks stand on the floor of what they test.
set(KALO_FLOORS contracts system utility outside libraries hostsdk renderapi renderer engines components deliverables host)
define_property(DIRECTORY PROPERTY KALO_DIR_FLOOR INHERITED
  BRIEF_DOCS "Highest floor of the modules of the folder and the folders above it"
  FULL_DOCS "The floor tests, test doubles and benchmarks of the folder stand on unless they name one.")

list(GET KALO_HOST_VERSIONS -1 KALO_TEST_HOST_VERSION)
option(KALO_HEADER_CHECK "Compile every public header alone against its module's declared dependencies" ON)

set(KALO_DEFAULT_EXPORTS DllMain LibDescription LibNumberClasses LibClassDesc LibVersion
    LibInitialize LibShutdown CanAutoDefer)

# kalo_require(PACKAGE name [version] [COMPONENTS ...] DEBIAN package)
# find_package for a dependency the install script provides: a missing one
# stops the configure with the package that provides it.
macro(kalo_require)
  cmake_parse_arguments(_KR "" "DEBIAN" "PACKAGE" ${ARGN})
  list(GET _KR_PACKAGE 0 _kr_name)
  find_package(${_KR_PACKAGE} QUIET)
  if(NOT ${_kr_name}_FOUND)
    message(FATAL_ERROR "Kalo needs ${_kr_name}, from the Debian package ${_KR_DEBIAN}: run tools/install-deps "
                        "(make does) or apt-get install ${_KR_DEBIAN}.")
  endif()
endmacro()

# Notes a module of `floor` in the current folder: the folder's tests stand
# on the highest such floor.
function(_kalo_note_folder_floor floor)
  get_property(have DIRECTORY PROPERTY KALO_DIR_FLOOR)
  if(have)
    _kalo_floor_index(a ${have})
    _kalo_floor_index(b ${floor})
    if(a GREATER b)
      return()
    endif()
  endif()
  set_property(DIRECTORY PROPERTY KALO_DIR_FLOOR ${floor})
endfunction()

# The floor a test, test double or benchmark stands on: the one it names,
# else its folder's.
function(_kalo_test_floor out name floor)
  if(NOT floor)
    get_property(floor DIRECTORY PROPERTY KALO_DIR_FLOOR)
  endif()
  if(NOT floor)
    message(FATAL_ERROR "${name}: no module in its folder gives it a floor: name one (FLOOR)")
  endif()
  set(${out} ${floor} PARENT_SCOPE)
endfunction()

function(_kalo_floor_index out floor)
  list(FIND KALO_FLOORS "${floor}" i)
  if(i LESS 0)
    message(FATAL_ERROR "unknown floor '${floor}' (floors: ${KALO_FLOORS})")
  endif()
  set(${out} ${i} PARENT_SCOPE)
endfunction()

# True when one of the named dependencies needs a host version to be linked:
# it is built per host version, or compiled once on top of one that is.
function(_kalo_any_per_host out)
  get_property(per_host GLOBAL PROPERTY KALO_PER_HOST)
  set(r FALSE)
  foreach(d ${ARGN})
    if(d IN_LIST per_host)
      set(r TRUE)
    endif()
  endforeach()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

# The named dependencies as link items: one built per host version names the
# build of the linking target's own version (its KALO_HOST_VERSION; none:
# the interface NAME, headers only).
function(_kalo_resolve out)
  get_property(versioned GLOBAL PROPERTY KALO_VERSIONED)
  set(r "")
  foreach(d ${ARGN})
    if(d IN_LIST versioned)
      list(APPEND r "${d}$<TARGET_PROPERTY:KALO_HOST_VERSION>")
    else()
      list(APPEND r ${d})
    endif()
  endforeach()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

# The named files, relative to the current folder, as absolute paths.
function(_kalo_absolute out)
  set(r "")
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND r ${abs})
  endforeach()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

# True for what is no module of the tree: an outside package's target
# (Pkg::name, or imported without a namespace as Embree's), a generator
# expression or a linker flag.
function(_kalo_is_outside out d)
  set(imported FALSE)
  if(TARGET ${d})
    get_target_property(imported ${d} IMPORTED)
  endif()
  if(d MATCHES "::|^\\$<|^-" OR imported)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Links a test or a test double. They may name modules configured after
# them (a module's tests may use a test double of a later folder), so their
# Kalo dependencies are linked once the whole tree is configured. Outside
# targets (Pkg::name, imported ones as Embree's) and generator expressions
# are linked at once: imported targets are seen only in their own folder.
function(_kalo_link_late target scope)
  set(now "")
  set(later "")
  foreach(d ${ARGN})
    _kalo_is_outside(outside ${d})
    if(outside)
      list(APPEND now ${d})
    else()
      list(APPEND later ${d})
    endif()
  endforeach()
  target_link_libraries(${target} ${scope} ${now})
  if(later)
    set_property(GLOBAL APPEND PROPERTY KALO_LATE_LINKS "${target}|${scope}")
    set_property(GLOBAL APPEND PROPERTY KALO_LATE_${target}_${scope} ${later})
    _kalo_arm_end_of_configure()
  endif()
endfunction()

function(_kalo_link_all_late)
  get_property(links GLOBAL PROPERTY KALO_LATE_LINKS)
  list(REMOVE_DUPLICATES links)
  foreach(link ${links})
    string(REPLACE "|" ";" parts "${link}")
    list(GET parts 0 target)
    list(GET parts 1 scope)
    get_property(later GLOBAL PROPERTY KALO_LATE_${target}_${scope})
    _kalo_resolve(deps ${later})
    target_link_libraries(${target} ${scope} ${deps})
  endforeach()
endfunction()

# What runs once the whole tree is configured: the late links, the floor
# check, then the module table.
function(_kalo_end_of_configure)
  _kalo_link_all_late()
  _kalo_link_all_runtime()
  _kalo_check_all_floors()
  _kalo_check_standins()
  _kalo_say_seams()
  _kalo_write_module_table()
endfunction()

# Notes a module for the module table (<build>/modules.md): its folder, the
# name a user builds (NAME<year> for one built per host version), its floor
# and whether it is for tests only (a test double, a test's own plug-in).
function(_kalo_register_module name floor per_year for_tests)
  if(per_year)
    set(name "${name}<year>")
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  if(for_tests)
    set(for_tests test)
  else()
    set(for_tests "")
  endif()
  set_property(GLOBAL APPEND PROPERTY KALO_MODULES "${folder}|${name}|${floor}|${for_tests}")
  _kalo_arm_end_of_configure()
endfunction()

# The module table: one row per folder that registers modules (libraries,
# components, deliverables, programs, test doubles and the tests' own
# plug-ins, marked "(test)"; not tests, benchmarks or fuzz targets), floor by
# floor, with its targets, the floors of what it ships (of its test modules
# where it ships nothing) and the README that describes it (the folder's
# own, else the nearest one above it). It is the same whatever the options
# and host versions of the build, so that docs/architecture.md can hold a
# copy that CI compares (cmake/modulemap.cmake).
# Notes the public include folders of a module of the current folder, for
# the table's include prefixes.
function(_kalo_register_includes)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  foreach(inc ${ARGN})
    set_property(GLOBAL APPEND PROPERTY KALO_MODULE_INCLUDES "${folder}|${inc}")
  endforeach()
endfunction()

# The include prefixes a folder's modules offer: each folder below their
# include folders that holds headers ("kfbwnd/"), and "(none)" where headers
# lie in an include folder itself.
function(_kalo_folder_prefixes out folder)
  get_property(all GLOBAL PROPERTY KALO_MODULE_INCLUDES)
  set(r "")
  foreach(entry ${all})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 f)
    list(GET parts 1 inc)
    if(NOT f STREQUAL folder OR NOT IS_DIRECTORY ${inc})
      continue()
    endif()
    file(GLOB children CONFIGURE_DEPENDS RELATIVE ${inc} ${inc}/*)
    foreach(c ${children})
      if(IS_DIRECTORY ${inc}/${c})
        file(GLOB_RECURSE headers ${inc}/${c}/*.h)
        if(headers)
          list(APPEND r "${c}/")
        endif()
      elseif(c MATCHES "\\.h$")
        list(APPEND r "(none)")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES r)
  list(SORT r)
  set(${out} ${r} PARENT_SCOPE)
endfunction()

# The floor diagram: for every floor, highest first, the folders whose
# modules ship on it. A folder is named by the shallowest folder above it
# most of whose module folders ship on the same floors; the others below
# that one are named on their own floors.
function(_kalo_floor_label out folder folders)
  string(MAKE_C_IDENTIFIER "f_${folder}" key)
  string(REPLACE "/" ";" parts "${folder}")
  list(LENGTH parts depth)
  foreach(d RANGE 1 ${depth})
    list(SUBLIST parts 0 ${d} head)
    list(JOIN head "/" prefix)
    set(same 0)
    set(all 0)
    foreach(other ${folders})
      string(MAKE_C_IDENTIFIER "f_${other}" okey)
      if(${okey}_tests_only)
        continue()
      endif()
      string(FIND "${other}/" "${prefix}/" at)
      if(NOT at EQUAL 0)
        continue()
      endif()
      math(EXPR all "${all} + 1")
      if("${${okey}_floors}" STREQUAL "${${key}_floors}")
        math(EXPR same "${same} + 1")
      endif()
    endforeach()
    math(EXPR twice "${same} * 2")
    if(twice GREATER all)
      set(${out} "${prefix}/" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "${folder}/" PARENT_SCOPE)
endfunction()

function(_kalo_floor_diagram out folders)
  foreach(folder ${folders})
    string(MAKE_C_IDENTIFIER "f_${folder}" key)
    if(${key}_tests_only OR folder STREQUAL ".")
      continue()
    endif()
    _kalo_floor_label(label ${folder} "${folders}")
    foreach(i ${${key}_floors})
      list(APPEND floor_${i}_labels "${label}")
    endforeach()
  endforeach()
  set(order ${KALO_FLOORS})
  list(REVERSE order)
  set(text "")
  foreach(name ${order})
    list(FIND KALO_FLOORS ${name} i)
    if(NOT floor_${i}_labels)
      continue()
    endif()
    list(REMOVE_DUPLICATES floor_${i}_labels)
    list(SORT floor_${i}_labels)
    string(LENGTH "${name}" len)
    math(EXPR pad "14 - ${len}")
    string(REPEAT " " ${pad} spaces)
    set(line " ${name}${spaces}")
    set(width 15)
    foreach(label ${floor_${i}_labels})
      string(LENGTH "${label}" l)
      math(EXPR next "${width} + ${l} + 1")
      if(next GREATER 100 AND width GREATER 15)
        string(APPEND text "${line}\n")
        string(REPEAT " " 15 line)
        set(width 15)
      endif()
      string(APPEND line " ${label}")
      math(EXPR width "${width} + ${l} + 1")
    endforeach()
    string(APPEND text "${line}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_kalo_write_module_table)
  get_property(modules GLOBAL PROPERTY KALO_MODULES)
  set(folders "")
  foreach(m ${modules})
    string(REPLACE "|" ";" parts "${m}")
    list(GET parts 0 folder)
    list(GET parts 1 target)
    list(GET parts 2 floor)
    list(LENGTH parts n)
    set(for_tests "")
    if(n GREATER 3)
      list(GET parts 3 for_tests)
    endif()
    string(MAKE_C_IDENTIFIER "f_${folder}" key)
    if(NOT folder IN_LIST folders)
      list(APPEND folders ${folder})
      set(${key}_targets "")
      set(${key}_floors "")
      set(${key}_test_floors "")
    endif()
    _kalo_floor_index(i ${floor})
    if(for_tests)
      list(APPEND ${key}_targets "`${target}` (test)")
      list(APPEND ${key}_test_floors ${i})
    else()
      list(APPEND ${key}_targets "`${target}`")
      list(APPEND ${key}_floors ${i})
    endif()
  endforeach()
  set(rows "")
  foreach(folder ${folders})
    string(MAKE_C_IDENTIFIER "f_${folder}" key)
    set(suffix "")
    list(LENGTH ${key}_floors shipped)
    if(shipped EQUAL 0)
      set(${key}_floors ${${key}_test_floors})
      set(suffix " (tests)")
      set(${key}_tests_only TRUE)
    endif()
    list(REMOVE_DUPLICATES ${key}_floors)
    list(SORT ${key}_floors COMPARE NATURAL)
    list(GET ${key}_floors 0 lowest)
    set(names "")
    foreach(i ${${key}_floors})
      list(GET KALO_FLOORS ${i} f)
      list(APPEND names ${f})
    endforeach()
    list(JOIN names ", " floor_text)
    string(APPEND floor_text "${suffix}")
    list(JOIN ${key}_targets ", " target_text)
    _kalo_folder_prefixes(prefixes ${folder})
    set(prefix_text "—")
    if(prefixes)
      list(TRANSFORM prefixes PREPEND "`")
      list(TRANSFORM prefixes APPEND "`")
      list(JOIN prefixes " " prefix_text)
      string(REPLACE "`(none)`" "(none)" prefix_text "${prefix_text}")
    endif()
    foreach(p ${prefixes})
      string(REPLACE "`" "" p "${p}")
      # A contract keeps the spelling of the subsystem that owns the name.
      if(NOT p STREQUAL "(none)" AND NOT floor_text STREQUAL "contracts")
        string(MAKE_C_IDENTIFIER "p_${p}" pkey)
        list(APPEND prefix_names ${p})
        list(APPEND ${pkey}_floors ${floor_text})
        list(APPEND ${pkey}_folders "${folder}/")
      endif()
    endforeach()
    set(readme "—")
    set(dir ${folder})
    while(NOT dir STREQUAL "")
      # Looked up again by every build, so a README added or removed later
      # remakes the table.
      file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/README.md)
      if(found)
        set(readme "`${dir}/README.md`")
        break()
      endif()
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    # Sorted by lowest floor, then folder.
    string(LENGTH "${lowest}" n)
    if(n LESS 2)
      set(lowest "0${lowest}")
    endif()
    list(APPEND rows "${lowest} | `${folder}/` | ${target_text} | ${floor_text} | ${prefix_text} | ${readme} |")
  endforeach()
  list(SORT rows)
  _kalo_floor_diagram(diagram "${folders}")
  set(body "Floors, highest first, and the folders whose modules ship on each:\n\n```\n${diagram}```\n\n")
  string(APPEND body "| folder | targets | floor | include prefixes | README |\n|---|---|---|---|---|\n")
  foreach(row ${rows})
    string(SUBSTRING "${row}" 3 -1 row)
    string(APPEND body "${row}\n")
  endforeach()
  # A prefix names one folder's floor: an include line tells the floor of
  # what it reaches. One offered on several floors is a configure error.
  set(shared "")
  if(prefix_names)
    list(REMOVE_DUPLICATES prefix_names)
    list(SORT prefix_names)
  endif()
  foreach(p ${prefix_names})
    string(MAKE_C_IDENTIFIER "p_${p}" pkey)
    set(floors ${${pkey}_floors})
    list(REMOVE_DUPLICATES floors)
    list(LENGTH floors nf)
    if(nf GREATER 1)
      list(JOIN ${pkey}_folders ", " where)
      list(JOIN floors ", " on)
      message(SEND_ERROR "include prefix ${p} is offered by folders of several floors (${where}: ${on}): "
                         "one prefix names one floor; rename the include folder of the folders on the fewer")
    endif()
  endforeach()
  # Rewritten only when it changes, so nothing that reads it is remade.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/modules.md CONTENT "${body}" @ONLY)
endfunction()

function(_kalo_arm_end_of_configure)
  get_property(armed GLOBAL PROPERTY KALO_END_ARMED)
  if(NOT armed)
    set_property(GLOBAL PROPERTY KALO_END_ARMED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kalo_end_of_configure)
  endif()
endfunction()

# Refuses a dependency on a module of a higher floor. Modules are configured
# floor by floor, but a test or a later folder may name one not seen yet, so
# every dependency is recorded and all are judged once the whole tree is
# configured.
function(_kalo_check_floor name floor)
  _kalo_floor_index(mine ${floor})
  foreach(d ${ARGN})
    set_property(GLOBAL APPEND PROPERTY KALO_FLOOR_EDGES "${name}|${floor}|${d}")
  endforeach()
  _kalo_arm_end_of_configure()
endfunction()

function(_kalo_check_all_floors)
  get_property(edges GLOBAL PROPERTY KALO_FLOOR_EDGES)
  foreach(edge ${edges})
    string(REPLACE "|" ";" parts "${edge}")
    list(GET parts 0 name)
    list(GET parts 1 floor)
    list(GET parts 2 d)
    get_property(theirs GLOBAL PROPERTY KALO_FLOOR_${d})
    if(NOT theirs)
      continue() # outside libraries (Embree, GTest, ...)
    endif()
    _kalo_floor_index(mine ${floor})
    _kalo_floor_index(ti ${theirs})
    _kalo_is_seam(seam ${name} ${d})
    if(ti GREATER mine AND NOT seam)
      message(SEND_ERROR "${name} (floor ${floor}) depends on ${d} (floor ${theirs}): "
                         "a module may use only its own floor and those below")
    endif()
  endforeach()
endfunction()

function(_kalo_sources out)
  cmake_parse_arguments(S "" "" "SOURCES;SOURCE_DIRS;EXCLUDE" ${ARGN})
  if(S_SOURCES)
    set(${out} ${S_SOURCES} PARENT_SCOPE)
    return()
  endif()
  if(NOT S_SOURCE_DIRS)
    set(S_SOURCE_DIRS src)
  endif()
  set(r "")
  foreach(dir ${S_SOURCE_DIRS})
    get_filename_component(abs ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${abs}/*.cpp ${abs}/*.c)
    list(APPEND r ${found})
  endforeach()
  foreach(x ${S_EXCLUDE})
    get_filename_component(abs ${x} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(REMOVE_ITEM r ${abs})
  endforeach()
  list(SORT r)
  set(${out} ${r} PARENT_SCOPE)
endfunction()

# Compiles each header below the include folders alone (twice, so that a
# missing include guard fails too), with nothing but what `target` offers its
# users: its own include folders and its public dependencies. `year`: the
# host version to check a module built per version on (empty: none, as the
# module's own sources are compiled).
function(_kalo_header_check target year)
  if(NOT KALO_HEADER_CHECK)
    return()
  endif()
  set(srcs "")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_headercheck)
  foreach(inc ${ARGN})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${inc}/*.h)
    foreach(h ${headers})
      file(RELATIVE_PATH rel ${inc} ${h})
      string(MAKE_C_IDENTIFIER ${rel} stem)
      set(src ${dir}/${stem}.cpp)
      set(body "#include \"${rel}\"\n#include \"${rel}\"\n")
      if(EXISTS ${src})
        file(READ ${src} old)
      else()
        set(old "")
      endif()
      if(NOT old STREQUAL body)
        file(WRITE ${src} "${body}")
      endif()
      list(APPEND srcs ${src})
    endforeach()
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(${target}_headercheck OBJECT ${srcs})
  # Only the interface: a private dependency of the module is no help here.
  target_link_libraries(${target}_headercheck PRIVATE ${target})
  target_compile_options(${target}_headercheck PRIVATE -Wno-unused-function -Wno-unused-variable)
  if(year)
    set_target_properties(${target}_headercheck PROPERTIES KALO_HOST_VERSION ${year})
  endif()
endfunction()

# A module is its folder: what it compiles and the folders it includes from
# lie in the folder of the CMakeLists.txt that declares it (or are made by
# the build). A reach into another folder, by `../` or a path from the top
# of the tree, steps round the floor rule: the other folder's code becomes
# part of this module with no dependency to judge. Code two modules share is
# a module (a component, a test library) both depend on.
function(_kalo_check_own_folder name)
  foreach(f ${ARGN})
    if(f STREQUAL "" OR f MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(FIND "${abs}/" "${CMAKE_CURRENT_SOURCE_DIR}/" own)
    string(FIND "${abs}/" "${CMAKE_BINARY_DIR}/" generated)
    if(NOT own EQUAL 0 AND NOT generated EQUAL 0)
      file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      message(SEND_ERROR "${name} (in ${folder}/) compiles or includes ${abs}, outside its module's folder: "
                         "a module reaches no other folder's files; make what it shares a module of its own "
                         "(a component or a test library) and depend on it")
    elseif(own EQUAL 0)
      _kalo_check_include_lines(${name} ${abs})
    endif()
  endforeach()
endfunction()

# The same rule on the source lines: an include that climbs out by `../`
# ("../../corrections/src/streamio.h") reaches past what the build names.
# Each file is read once a configure, whichever module names it: a source,
# the headers beside it, every file below a folder it includes from.
function(_kalo_check_include_lines name path)
  if(IS_DIRECTORY ${path})
    file(GLOB_RECURSE files ${path}/*.h ${path}/*.hpp ${path}/*.cpp ${path}/*.c)
  else()
    get_filename_component(dir ${path} DIRECTORY)
    file(GLOB files ${dir}/*.h)
    list(APPEND files ${path})
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(file ${files})
    string(MAKE_C_IDENTIFIER "${CMAKE_CURRENT_SOURCE_DIR}|${file}" key)
    get_property(seen GLOBAL PROPERTY KALO_LINES_${key})
    if(seen)
      continue()
    endif()
    set_property(GLOBAL PROPERTY KALO_LINES_${key} TRUE)
    if(NOT file MATCHES "\\.(h|hpp|cpp|c)$" OR IS_DIRECTORY ${file})
      continue()
    endif()
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"\\.\\./")
    get_filename_component(dir ${file} DIRECTORY)
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" rel "${line}")
      get_filename_component(target ${rel} ABSOLUTE BASE_DIR ${dir})
      string(FIND "${target}/" "${CMAKE_CURRENT_SOURCE_DIR}/" inside)
      if(NOT inside EQUAL 0)
        file(RELATIVE_PATH at ${CMAKE_SOURCE_DIR} ${file})
        message(SEND_ERROR "${name} (in ${folder}/): ${at} includes \"${rel}\", outside its module's folder: "
                           "a module reaches no other folder's files; include what another module offers "
                           "through its include folder and depend on it")
      endif()
    endforeach()
  endforeach()
endfunction()

# Stand-ins: every module under KALO_STANDIN_DIR (platform/) stands in for
# something outside the suite (the host, the renderer, the Windows API, an
# outside party). A test that runs the suite on a stand-in must be able to
# tell a suite fault from a stand-in fault, so a stand-in stands on one of
# KALO_STANDIN_FLOORS, compiles and includes only what is under
# platform/ (or generated in the build), and links nothing of the suite above
# its floor. Judged with the floors once the whole tree is configured.
if(NOT KALO_STANDIN_DIR)
  set(KALO_STANDIN_DIR ${CMAKE_SOURCE_DIR}/platform)
endif()
set(KALO_STANDIN_FLOORS contracts system outside hostsdk renderer host)

# The seams: stand-ins still built on the suite's own code, each named with
# the suite modules it may use in spite of the floor and stand-in checks,
# and why. Every other edge of theirs is judged as any stand-in's, and each
# allowed one is said at every configure until the stand-in has code of its
# own. A seam lets a fault of the suite show on both sides of it, so the
# list only shrinks.
function(kalo_allow_seam name)
  cmake_parse_arguments(ARG "" "WHY" "USES" ${ARGN})
  if(NOT ARG_USES OR NOT ARG_WHY)
    message(FATAL_ERROR "kalo_allow_seam(${name}): USES and WHY are needed")
  endif()
  foreach(d ${ARG_USES})
    set_property(GLOBAL APPEND PROPERTY KALO_SEAM_EDGES "${name}|${d}")
  endforeach()
  set_property(GLOBAL PROPERTY KALO_SEAM_WHY_${name} "${ARG_WHY}")
endfunction()

# True when `name` may use `d` across the floor and stand-in checks.
function(_kalo_is_seam out name d)
  get_property(edges GLOBAL PROPERTY KALO_SEAM_EDGES)
  if("${name}|${d}" IN_LIST edges)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_kalo_say_seams)
  get_property(edges GLOBAL PROPERTY KALO_SEAM_EDGES)
  set(said "")
  foreach(edge ${edges})
    string(REPLACE "|" ";" parts "${edge}")
    list(GET parts 0 name)
    if(name IN_LIST said)
      continue()
    endif()
    list(APPEND said ${name})
    set(uses "")
    foreach(e ${edges})
      string(REPLACE "|" ";" p "${e}")
      list(GET p 0 n)
      list(GET p 1 d)
      if(n STREQUAL name)
        list(APPEND uses ${d})
      endif()
    endforeach()
    list(JOIN uses ", " uses)
    get_property(why GLOBAL PROPERTY KALO_SEAM_WHY_${name})
    message(STATUS "${name}: a stand-in on the suite's code (${uses}): ${why}")
  endforeach()
endfunction()

function(_kalo_is_standin_dir out dir)
  string(FIND "${dir}/" "${KALO_STANDIN_DIR}/" at)
  if(at EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Notes a module of the current folder, with the files it compiles and the
# include folders it reads, for the stand-in check.
function(_kalo_note_standin name floor files includes)
  _kalo_is_standin_dir(standin ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT standin)
    return()
  endif()
  set(all ${files} ${includes})
  list(REMOVE_ITEM all "")
  _kalo_absolute(all ${all})
  set_property(GLOBAL APPEND PROPERTY KALO_STANDINS ${name})
  set_property(GLOBAL PROPERTY KALO_STANDIN_FLOOR_${name} ${floor})
  set_property(GLOBAL PROPERTY KALO_STANDIN_FILES_${name} ${all})
  _kalo_arm_end_of_configure()
endfunction()

function(_kalo_check_standins)
  get_property(standins GLOBAL PROPERTY KALO_STANDINS)
  get_property(edges GLOBAL PROPERTY KALO_FLOOR_EDGES)
  string(REPLACE ";" ", " allowed "${KALO_STANDIN_FLOORS}")
  foreach(name ${standins})
    get_property(floor GLOBAL PROPERTY KALO_STANDIN_FLOOR_${name})
    get_property(files GLOBAL PROPERTY KALO_STANDIN_FILES_${name})
    if(NOT floor IN_LIST KALO_STANDIN_FLOORS)
      message(SEND_ERROR "${name} is a stand-in (under ${KALO_STANDIN_DIR}) on the floor ${floor}, which is the "
                         "suite's: a stand-in stands on one of ${allowed} and uses nothing of the suite above it")
      continue()
    endif()
    foreach(f ${files})
      if(f STREQUAL "")
        continue()
      endif()
      _kalo_is_standin_dir(own ${f})
      string(FIND "${f}/" "${CMAKE_BINARY_DIR}/" generated)
      if(NOT own AND NOT generated EQUAL 0)
        message(SEND_ERROR "${name} is a stand-in (under ${KALO_STANDIN_DIR}) and compiles or includes ${f}, the "
                           "suite's own code: a stand-in has code of its own and uses nothing of the suite above its floor")
      endif()
    endforeach()
    _kalo_floor_index(mine ${floor})
    foreach(edge ${edges})
      string(REPLACE "|" ";" parts "${edge}")
      list(GET parts 0 from)
      list(GET parts 2 d)
      if(NOT from STREQUAL name)
        continue()
      endif()
      get_property(theirs GLOBAL PROPERTY KALO_FLOOR_${d})
      get_property(home GLOBAL PROPERTY KALO_HOME_${d})
      if(NOT theirs OR NOT home)
        continue()
      endif()
      _kalo_is_standin_dir(dep_is_standin ${home})
      _kalo_floor_index(ti ${theirs})
      _kalo_is_seam(seam ${name} ${d})
      if(NOT dep_is_standin AND ti GREATER mine AND NOT seam)
        message(SEND_ERROR "${name} is a stand-in (under ${KALO_STANDIN_DIR}, floor ${floor}) and links ${d}, a suite "
                           "library of the floor ${theirs} above it: a stand-in uses nothing of the suite above its floor")
      endif()
    endforeach()
  endforeach()
endfunction()

# A library's file per host version under a fixed name and folder (`<year>`
# in either stands for the version), where whatever loads it by name looks.
function(_kalo_set_output_file t year output_name output_dir)
  if(output_name)
    string(REPLACE "<year>" "${year}" n "${output_name}")
    set_target_properties(${t} PROPERTIES PREFIX "" OUTPUT_NAME ${n})
  endif()
  if(output_dir)
    string(REPLACE "<year>" "${year}" d "${output_dir}")
    set_target_properties(${t} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${d})
  endif()
endfunction()

# Runtime dependencies: modules and programs a target loads or runs by name,
# built before it. `year` picks the build of a module built per host
# version (`all`: every host version's build); `define`: the target also gets <NAME>_FILE and <NAME>_DIR, the
# dependency's file and folder (NAME its target name in capitals). Judged
# once the whole tree is configured, as a dependency may come later.
function(_kalo_runtime_depends target year define)
  if(NOT year)
    set(year none)
  endif()
  if(define)
    set(define 1)
  else()
    set(define 0)
  endif()
  foreach(d ${ARGN})
    set_property(GLOBAL APPEND PROPERTY KALO_RUNTIME_LINKS "${target}|${year}|${define}|${d}")
  endforeach()
  if(ARGN)
    _kalo_arm_end_of_configure()
  endif()
endfunction()

# The build of `d` for host version `year`: NAME<year> where it is built per
# version, else NAME; empty when there is no such target.
function(_kalo_runtime_target out d year)
  if(NOT year STREQUAL "none" AND TARGET ${d}${year})
    set(${out} ${d}${year} PARENT_SCOPE)
  elseif(TARGET ${d})
    set(${out} ${d} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# kalo_host_version_targets(OUT NAME): every per-host-version target the
# rules made of NAME (NAME<year>), in the build's host-version order; each
# carries its year in the KALO_HOST_VERSION property. A year the rules made
# no target of is an error, not a gap.
function(kalo_host_version_targets out name)
  set(targets "")
  foreach(year ${KALO_HOST_VERSIONS})
    if(NOT TARGET ${name}${year})
      message(SEND_ERROR "kalo_host_version_targets: no ${name}${year} (the rules make one target a host version)")
      continue()
    endif()
    list(APPEND targets ${name}${year})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The environment in which a deliverable's scene check finds its runtime
# dependencies: each one that says in which variable it is looked for
# (FOUND_BY) has its folder there, for every host version. A runtime
# dependency stands on a lower floor, so it is configured by then.
function(_kalo_runtime_environment out years)
  set(env "")
  foreach(d ${ARGN})
    get_property(variable GLOBAL PROPERTY KALO_FOUND_BY_${d})
    if(NOT variable)
      continue()
    endif()
    foreach(year ${years})
      string(REPLACE "<year>" "${year}" v "${variable}")
      list(APPEND env "${v}=$<TARGET_FILE_DIR:${d}${year}>")
    endforeach()
  endforeach()
  set(${out} "${env}" PARENT_SCOPE)
endfunction()

# Definitions of a test program that hold a path (of the tree, the build or
# a target's file), for its header of paths "kalotest/runtimepaths.h".
function(_kalo_test_paths target)
  if(NOT ARGN)
    return()
  endif()
  get_property(had TARGET ${target} PROPERTY KALO_RUNTIME_DEFINITIONS SET)
  if(NOT had)
    set_property(GLOBAL APPEND PROPERTY KALO_PATH_TARGETS ${target})
  endif()
  set_property(TARGET ${target} APPEND PROPERTY KALO_RUNTIME_DEFINITIONS ${ARGN})
  _kalo_arm_end_of_configure()
endfunction()

function(_kalo_link_all_runtime)
  get_property(links GLOBAL PROPERTY KALO_RUNTIME_LINKS)
  foreach(link ${links})
    string(REPLACE "|" ";" parts "${link}")
    list(GET parts 0 target)
    list(GET parts 1 year)
    list(GET parts 2 define)
    list(GET parts 3 d)
    if(year STREQUAL "all")
      foreach(y ${KALO_HOST_VERSIONS})
        if(TARGET ${d}${y})
          add_dependencies(${target} ${d}${y})
        else()
          message(SEND_ERROR "${target}: no runtime dependency ${d}${y} (one built for every host version)")
        endif()
      endforeach()
      continue()
    endif()
    _kalo_runtime_target(t ${d} "${year}")
    if(NOT t)
      message(SEND_ERROR "${target}: no runtime dependency ${d} (a module, program or test module of the tree)")
      continue()
    endif()
    add_dependencies(${target} ${t})
    get_target_property(type ${t} TYPE)
    if(define EQUAL 1 AND NOT type STREQUAL "UTILITY")
      string(TOUPPER ${d} macro)
      _kalo_test_paths(${target} ${macro}_FILE="$<TARGET_FILE:${t}>" ${macro}_DIR="$<TARGET_FILE_DIR:${t}>")
    endif()
  endforeach()
  # The paths go into a header of the test program's own, not onto its
  # command line: only the sources that include it carry the tree's and the
  # build's paths, and every other object compiles the same in any clone of
  # the tree, so that the compiler cache serves it there.
  get_property(path_targets GLOBAL PROPERTY KALO_PATH_TARGETS)
  foreach(target ${path_targets})
    get_target_property(defs ${target} KALO_RUNTIME_DEFINITIONS)
    set(lines "")
    foreach(def ${defs})
      string(REGEX REPLACE "^([A-Za-z0-9_]+)=(.*)$" "#define \\1 \\2" line "${def}")
      string(APPEND lines "${line}\n")
    endforeach()
    set(dir ${CMAKE_BINARY_DIR}/kalo_runtime_paths/${target})
    file(GENERATE OUTPUT ${dir}/kalotest/runtimepaths.h CONTENT
         "// Written by the build: where the tests of ${target} find what they load, run or read.\n#pragma once\n${lines}")
    target_include_directories(${target} PRIVATE ${dir})
  endforeach()
endfunction()

# The compile settings every library-like target of a module shares.
function(_kalo_set_library_properties t export_all)
  # Static libraries are position-independent and hidden, so that every
  # deliverable linking one carries its own copy and none interposes
  # another's; shared ones export only what carries their API macro
  # (EXPORT_ALL: everything, as the host SDK does).
  set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(export_all)
    set_target_properties(${t} PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
  endif()
endfunction()

# The one implementation behind the library-like rules.
function(_kalo_module name kind)
  cmake_parse_arguments(ARG "SHARED;MODULE;OBJECT;INTERFACE;PER_HOST;NO_HEADER_CHECK;NO_INCLUDE;EXPORT_ALL"
    "FLOOR;OUTPUT_NAME;OUTPUT_DIR;FOUND_BY;SUITE_SEAM"
    "SOURCES;SOURCE_DIRS;EXCLUDE;HOST_VERSION_SOURCES;INCLUDE;PRIVATE_INCLUDE;DEPENDS;PRIVATE;DEFINES;PRIVATE_DEFINES;LINK_OPTIONS;COMPILE_OPTIONS;RUNTIME_DEPENDS_ALL_YEARS"
    ${ARGN})
  if(NOT ARG_FLOOR)
    message(FATAL_ERROR "${name}: FLOOR missing")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${name}: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(ARG_MODULE)
    set(ARG_SHARED TRUE)
  endif()
  if((ARG_OUTPUT_NAME OR ARG_OUTPUT_DIR OR ARG_FOUND_BY) AND NOT ARG_SHARED)
    message(FATAL_ERROR "${name}: OUTPUT_NAME, OUTPUT_DIR and FOUND_BY name a shared library or module's file")
  endif()
  _kalo_check_floor(${name} ${ARG_FLOOR} ${ARG_DEPENDS} ${ARG_PRIVATE})
  set_property(GLOBAL PROPERTY KALO_FLOOR_${name} ${ARG_FLOOR})
  set_property(GLOBAL PROPERTY KALO_HOME_${name} ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_FOUND_BY)
    set_property(GLOBAL PROPERTY KALO_FOUND_BY_${name} ${ARG_FOUND_BY})
  endif()
  if(NOT kind STREQUAL "testing")
    _kalo_note_folder_floor(${ARG_FLOOR})
  endif()
  _kalo_absolute(per_version ${ARG_HOST_VERSION_SOURCES})
  set(srcs "")
  if(NOT ARG_INTERFACE)
    _kalo_sources(srcs SOURCES ${ARG_SOURCES} SOURCE_DIRS ${ARG_SOURCE_DIRS} EXCLUDE ${ARG_EXCLUDE} ${per_version})
    if(NOT srcs AND NOT per_version)
      message(FATAL_ERROR "${name}: no sources")
    endif()
  endif()
  if(NOT ARG_INCLUDE AND NOT ARG_NO_INCLUDE AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set(ARG_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  _kalo_absolute(includes ${ARG_INCLUDE})
  _kalo_absolute(private_includes ${ARG_PRIVATE_INCLUDE})
  _kalo_check_own_folder(${name} ${srcs} ${per_version} ${includes} ${private_includes})
  if(ARG_SUITE_SEAM)
    message(SEND_ERROR "${name}: SUITE_SEAM is no more: a stand-in still built on the suite's code is named, with "
                       "the suite modules it uses, in kalo_allow_seam (cmake/Kalo.cmake), on the floor it stands on")
  endif()
  _kalo_note_standin(${name} ${ARG_FLOOR} "${srcs};${per_version}" "${includes};${private_includes}")

  _kalo_any_per_host(needs_host ${ARG_DEPENDS} ${ARG_PRIVATE})
  if(kind STREQUAL "testing")
    set(versioned FALSE)
    set(needs_host FALSE)
  elseif(ARG_PER_HOST)
    set(versioned TRUE)
  elseif(needs_host AND NOT ARG_INTERFACE AND (ARG_SHARED OR per_version))
    # A shared library links its host SDK; per-version sources need a year.
    set(versioned TRUE)
  else()
    set(versioned FALSE)
  endif()
  if(per_version AND NOT versioned)
    message(FATAL_ERROR "${name}: HOST_VERSION_SOURCES in a module that uses no host SDK")
  endif()
  if(ARG_RUNTIME_DEPENDS_ALL_YEARS AND (versioned OR ARG_INTERFACE))
    message(FATAL_ERROR "${name}: RUNTIME_DEPENDS_ALL_YEARS is for a module compiled once")
  endif()
  if(ARG_OBJECT AND (NOT versioned OR srcs OR ARG_SHARED))
    message(FATAL_ERROR "${name}: OBJECT is a module of HOST_VERSION_SOURCES alone, compiled per host version "
                        "(NAME<year>, whose objects a rule links in), on a module built per version")
  endif()
  if(versioned OR needs_host)
    set_property(GLOBAL APPEND PROPERTY KALO_PER_HOST ${name})
  endif()
  if(versioned)
    set_property(GLOBAL APPEND PROPERTY KALO_VERSIONED ${name})
  endif()
  if(kind STREQUAL "testing")
    _kalo_register_module(${name} ${ARG_FLOOR} "${versioned}" TRUE)
  else()
    _kalo_register_module(${name} ${ARG_FLOOR} "${versioned}" FALSE)
  endif()
  _kalo_register_includes(${includes})

  if(kind STREQUAL "testing")
    set(deps "")
    set(priv "")
  else()
    _kalo_resolve(deps ${ARG_DEPENDS})
    _kalo_resolve(priv ${ARG_PRIVATE})
  endif()

  if(ARG_INTERFACE OR versioned)
    # The module's usage, compiled once: its headers and what they include.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${includes})
    target_link_libraries(${name} INTERFACE ${deps})
    target_compile_definitions(${name} INTERFACE ${ARG_DEFINES})
    if(kind STREQUAL "testing")
      set_target_properties(${name} PROPERTIES KALO_HOST_VERSION ${KALO_TEST_HOST_VERSION})
      _kalo_link_late(${name} INTERFACE ${ARG_DEPENDS})
    endif()
  endif()

  if(versioned)
    # The sources that do not use the year, compiled once for every year.
    set(objects "")
    if(srcs)
      add_library(${name}_objects OBJECT ${srcs})
      target_include_directories(${name}_objects PRIVATE ${ARG_PRIVATE_INCLUDE})
      target_link_libraries(${name}_objects PRIVATE ${name} ${priv})
      target_compile_definitions(${name}_objects PRIVATE ${ARG_PRIVATE_DEFINES})
      target_compile_options(${name}_objects PRIVATE ${ARG_COMPILE_OPTIONS})
      _kalo_set_library_properties(${name}_objects "${ARG_EXPORT_ALL}")
      set(objects $<TARGET_OBJECTS:${name}_objects>)
    endif()
    foreach(year ${KALO_HOST_VERSIONS})
      set(t ${name}${year})
      if(ARG_MODULE)
        add_library(${t} MODULE ${objects} ${per_version})
      elseif(ARG_OBJECT)
        add_library(${t} OBJECT ${per_version})
      elseif(ARG_SHARED OR ARG_PER_HOST)
        add_library(${t} SHARED ${objects} ${per_version})
      else()
        add_library(${t} STATIC ${objects} ${per_version})
      endif()
      set_target_properties(${t} PROPERTIES KALO_HOST_VERSION ${year})
      target_include_directories(${t} PRIVATE ${ARG_PRIVATE_INCLUDE})
      target_link_libraries(${t} PUBLIC ${name} PRIVATE ${priv})
      target_compile_definitions(${t} PRIVATE ${ARG_PRIVATE_DEFINES})
      if(ARG_PER_HOST)
        # The host SDK names the year for everything built on that year's.
        target_compile_definitions(${t} PUBLIC KALO_HOST_VERSION=${year})
      endif()
      target_compile_options(${t} PRIVATE ${ARG_COMPILE_OPTIONS})
      _kalo_set_library_properties(${t} "${ARG_EXPORT_ALL}")
      target_link_options(${t} PRIVATE ${ARG_LINK_OPTIONS})
      _kalo_set_output_file(${t} ${year} "${ARG_OUTPUT_NAME}" "${ARG_OUTPUT_DIR}")
    endforeach()
    if(NOT ARG_NO_HEADER_CHECK)
      _kalo_header_check(${name}${KALO_TEST_HOST_VERSION} ${KALO_TEST_HOST_VERSION} ${includes})
    endif()
    return()
  endif()

  if(ARG_OUTPUT_NAME OR ARG_OUTPUT_DIR)
    message(FATAL_ERROR "${name}: OUTPUT_NAME and OUTPUT_DIR are for a library built per host version")
  endif()
  if(NOT ARG_INTERFACE)
    if(ARG_MODULE)
      add_library(${name} MODULE ${srcs})
    elseif(ARG_SHARED)
      add_library(${name} SHARED ${srcs})
    else()
      add_library(${name} STATIC ${srcs})
    endif()
    target_include_directories(${name} PUBLIC ${includes} PRIVATE ${ARG_PRIVATE_INCLUDE})
    target_link_libraries(${name} PUBLIC ${deps} PRIVATE ${priv})
    target_compile_definitions(${name} PUBLIC ${ARG_DEFINES} PRIVATE ${ARG_PRIVATE_DEFINES})
    target_compile_options(${name} PRIVATE ${ARG_COMPILE_OPTIONS})
    _kalo_set_library_properties(${name} "${ARG_EXPORT_ALL}")
    target_link_options(${name} PRIVATE ${ARG_LINK_OPTIONS})
    if(kind STREQUAL "testing")
      # Test doubles exist for the newest host version only.
      set_target_properties(${name} PROPERTIES KALO_HOST_VERSION ${KALO_TEST_HOST_VERSION})
      _kalo_link_late(${name} PUBLIC ${ARG_DEPENDS})
      _kalo_link_late(${name} PRIVATE ${ARG_PRIVATE})
    endif()
  endif()
  # What it runs or loads of every host version, built before it and so
  # before what links it (a scene saved by one version loaded by another).
  _kalo_runtime_depends(${name} all FALSE ${ARG_RUNTIME_DEPENDS_ALL_YEARS})
  if(NOT ARG_NO_HEADER_CHECK AND NOT kind STREQUAL "testing")
    _kalo_header_check(${name} "" ${includes})
  endif()
endfunction()

# kalo_add_library(NAME FLOOR <floor> [SHARED|MODULE|OBJECT|INTERFACE] [PER_HOST]
#                  [SOURCES ...|SOURCE_DIRS ...] [INCLUDE dir ...]
#                  [DEPENDS ...] [PRIVATE ...] [DEFINES ...] [PRIVATE_DEFINES ...]
#                  [COMPILE_OPTIONS ...] [LINK_OPTIONS ...]
#                  [OUTPUT_NAME name] [OUTPUT_DIR dir] [FOUND_BY variable])
# OUTPUT_NAME and OUTPUT_DIR: a shared library or module built per host
# version whose file something loads by name, <OUTPUT_DIR>/<OUTPUT_NAME>.so
# with `<year>` in either standing for the version (HairKlPrims<year>;
# rtplugins/<year>/kalo_mtlklmat). OBJECT: HOST_VERSION_SOURCES alone,
# compiled once per host version as NAME<year>, objects a rule links into
# that year's targets (the host SDK's LibVersion). FOUND_BY: the environment variable in
# which its loader looks for its folder (`<year>` again the version); the
# scene checks of the deliverables that name it in RUNTIME_DEPENDS set it.
# A stand-in still built on the suite's own code is named, with what of the
# suite it uses, by kalo_allow_seam (see KALO_STANDIN_DIR).
function(kalo_add_library name)
  _kalo_module(${name} library ${ARGN})
endfunction()

# kalo_add_component(NAME [SOURCES ...] [DEPENDS ...] [PRIVATE ...])
# Code several deliverables compile in (static, the components floor),
# compiled once; where it uses the host SDK, each deliverable links it with
# its own year's.
function(kalo_add_component name)
  _kalo_module(${name} component FLOOR components ${ARGN})
endfunction()

# kalo_add_test_library(NAME [FLOOR <floor>] [SOURCES ...] [DEPENDS ...])
# Test doubles and fixtures, linked by tests only (newest host version), on
# the floor of their folder's modules unless they name one.
function(kalo_add_test_library name)
  cmake_parse_arguments(ARG "" "FLOOR" "" ${ARGN})
  _kalo_test_floor(floor ${name} "${ARG_FLOOR}")
  _kalo_module(${name} testing FLOOR ${floor} ${ARG_UNPARSED_ARGUMENTS})
endfunction()

# kalo_add_test_module(NAME [FLOOR <floor>] [SOURCES ...] [DEPENDS ...]
#                      [DEFINES ...] [INCLUDE dir ...] OUTPUT_NAME name
#                      [OUTPUT_DIR dir] [GROUP target])
# A loadable module that only tests load (a plug-in library that
# misbehaves on purpose, one that records its calls): built on the newest
# host version, as <OUTPUT_DIR>/<OUTPUT_NAME>.so (default folder: the
# current build folder), on its folder's floor unless it names one. The
# tests that load it name it, or its GROUP (a target that builds every
# module of the group), in RUNTIME_DEPENDS.
function(kalo_add_test_module name)
  cmake_parse_arguments(ARG "" "FLOOR;OUTPUT_NAME;OUTPUT_DIR;GROUP" "SOURCES;DEPENDS;DEFINES;INCLUDE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kalo_add_test_module(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_OUTPUT_NAME OR NOT ARG_SOURCES)
    message(FATAL_ERROR "kalo_add_test_module(${name}): SOURCES and OUTPUT_NAME are needed")
  endif()
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  _kalo_test_floor(floor ${name} "${ARG_FLOOR}")
  _kalo_check_floor(${name} ${floor} ${ARG_DEPENDS})
  _kalo_register_module(${name} ${floor} FALSE TRUE)
  _kalo_absolute(srcs ${ARG_SOURCES})
  _kalo_absolute(includes ${ARG_INCLUDE})
  _kalo_check_own_folder(${name} ${srcs} ${includes})
  add_library(${name} MODULE ${srcs})
  set_target_properties(${name} PROPERTIES KALO_HOST_VERSION ${KALO_TEST_HOST_VERSION} PREFIX ""
    OUTPUT_NAME ${ARG_OUTPUT_NAME} LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  target_include_directories(${name} PRIVATE ${includes})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  _kalo_link_late(${name} PRIVATE ${ARG_DEPENDS})
  if(ARG_GROUP)
    if(NOT TARGET ${ARG_GROUP})
      add_custom_target(${ARG_GROUP})
    endif()
    add_dependencies(${ARG_GROUP} ${name})
  endif()
endfunction()

# kalo_add_benchmark(TOPIC [FLOOR <floor>] DEPENDS ... [INCLUDE dir ...])
# Called by the module folder whose code bench/<TOPIC>.cpp measures: what
# that benchmark links beyond the common libraries (kalo_add_benchmarks), and
# the folder's floor it stands on unless it names one.
function(kalo_add_benchmark topic)
  cmake_parse_arguments(ARG "" "FLOOR" "DEPENDS;INCLUDE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kalo_add_benchmark(${topic}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/bench/${topic}.cpp)
    message(FATAL_ERROR "kalo_add_benchmark(${topic}): there is no bench/${topic}.cpp")
  endif()
  get_property(seen GLOBAL PROPERTY KALO_BENCH_${topic}_HOME SET)
  if(seen)
    message(FATAL_ERROR "kalo_add_benchmark(${topic}): declared twice")
  endif()
  _kalo_absolute(includes ${ARG_INCLUDE})
  _kalo_check_own_folder(bench_${topic} ${includes})
  if(NOT KALO_BUILD_BENCHMARKS)
    return()
  endif()
  # Outside packages' targets are seen only in the folder that found them:
  # an interface target of this folder carries the links to bench/.
  set(links kalo_bench_${topic}_links)
  add_library(${links} INTERFACE)
  target_include_directories(${links} INTERFACE ${includes})
  _kalo_link_late(${links} INTERFACE ${ARG_DEPENDS})
  set(modules "")
  foreach(d ${ARG_DEPENDS})
    _kalo_is_outside(outside ${d})
    if(NOT outside)
      list(APPEND modules ${d})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KALO_BENCH_${topic}_HOME ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY KALO_BENCH_${topic}_FLOOR ${ARG_FLOOR})
  set_property(GLOBAL PROPERTY KALO_BENCH_${topic}_DEPENDS ${modules} ${links})
endfunction()

# kalo_add_benchmarks(DEPENDS ... [DEFINES ...] [FLOOR <floor>])
# bench/'s one call: a Google Benchmark program bench_<topic> in
# <build>/bench/ for every <topic>.cpp of the folder, linking DEPENDS and
# what its module declared (kalo_add_benchmark), on that module folder's
# floor (FLOOR for a benchmark no module declares).
function(kalo_add_benchmarks)
  cmake_parse_arguments(ARG "" "FLOOR" "DEPENDS;DEFINES" ${ARGN})
  if(NOT ARG_FLOOR)
    set(ARG_FLOOR libraries)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(SORT srcs)
  foreach(src ${srcs})
    get_filename_component(topic ${src} NAME_WE)
    set(floor ${ARG_FLOOR})
    get_property(home GLOBAL PROPERTY KALO_BENCH_${topic}_HOME)
    get_property(deps GLOBAL PROPERTY KALO_BENCH_${topic}_DEPENDS)
    if(home)
      get_property(floor GLOBAL PROPERTY KALO_BENCH_${topic}_FLOOR)
      if(NOT floor)
        get_property(floor DIRECTORY ${home} PROPERTY KALO_DIR_FLOOR)
      endif()
    endif()
    kalo_add_program(bench_${topic} TESTING FLOOR ${floor} SOURCES ${src} OUTPUT_DIR ${CMAKE_BINARY_DIR}/bench
      DEPENDS ${ARG_DEPENDS} ${deps} DEFINES ${ARG_DEFINES})
  endforeach()
endfunction()

# kalo_add_program(NAME FLOOR <floor>|TESTING [DEMO] [SOURCES ...] [DEPENDS ...]
#                  [HOST_VERSION_SOURCES ...] [DEFINES ...]
#                  [PRIVATE_INCLUDE ...] [OUTPUT_DIR dir] [RUNTIME_DEPENDS ...]
#                  [LINK_OPTIONS ...])
# An executable, one per host version where it links the host SDK, from its
# sources compiled once and its HOST_VERSION_SOURCES compiled per version.
# TESTING: a test or benchmark program, on the newest host version only, on
# its folder's floor unless it names one. DEMO: a program only make demo
# runs; where it links the host SDK it is built for the newest host version
# alone (NAME<newest year>), as another year's would show nothing more.
# RUNTIME_DEPENDS: what it loads or runs by name, built before it (each
# year's build for a program per year). LINK_OPTIONS: every build's.
function(kalo_add_program name)
  cmake_parse_arguments(ARG "TESTING;DEMO" "FLOOR;OUTPUT_DIR"
    "SOURCES;SOURCE_DIRS;HOST_VERSION_SOURCES;DEPENDS;DEFINES;PRIVATE_INCLUDE;RUNTIME_DEPENDS;LINK_OPTIONS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${name}: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(ARG_TESTING)
    _kalo_test_floor(ARG_FLOOR ${name} "${ARG_FLOOR}")
  elseif(NOT ARG_FLOOR)
    message(FATAL_ERROR "${name}: FLOOR missing")
  else()
    _kalo_note_folder_floor(${ARG_FLOOR})
  endif()
  _kalo_check_floor(${name} ${ARG_FLOOR} ${ARG_DEPENDS})
  _kalo_absolute(per_version ${ARG_HOST_VERSION_SOURCES})
  _kalo_sources(srcs SOURCES ${ARG_SOURCES} SOURCE_DIRS ${ARG_SOURCE_DIRS} EXCLUDE ${per_version})
  _kalo_check_own_folder(${name} ${srcs} ${per_version} ${ARG_PRIVATE_INCLUDE})
  if(NOT ARG_TESTING)
    _kalo_absolute(program_includes ${ARG_PRIVATE_INCLUDE})
    _kalo_note_standin(${name} ${ARG_FLOOR} "${srcs};${per_version}" "${program_includes}")
  endif()
  _kalo_any_per_host(per_host ${ARG_DEPENDS})
  if(NOT ARG_TESTING)
    _kalo_register_module(${name} ${ARG_FLOOR} "${per_host}" FALSE)
  endif()
  if(ARG_TESTING OR NOT per_host)
    if(per_version)
      message(FATAL_ERROR "${name}: HOST_VERSION_SOURCES in a program built once")
    endif()
    add_executable(${name} ${srcs})
    if(ARG_TESTING)
      set_target_properties(${name} PROPERTIES KALO_HOST_VERSION ${KALO_TEST_HOST_VERSION})
      _kalo_link_late(${name} PRIVATE ${ARG_DEPENDS})
    else()
      target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
    endif()
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
    target_include_directories(${name} PRIVATE ${ARG_PRIVATE_INCLUDE})
    target_link_options(${name} PRIVATE ${ARG_LINK_OPTIONS})
    if(ARG_OUTPUT_DIR)
      set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
    endif()
    _kalo_runtime_depends(${name} ${KALO_TEST_HOST_VERSION} FALSE ${ARG_RUNTIME_DEPENDS})
    return()
  endif()
  _kalo_resolve(deps ${ARG_DEPENDS})
  set(objects "")
  if(srcs)
    add_library(${name}_objects OBJECT ${srcs})
    target_link_libraries(${name}_objects PRIVATE ${deps})
    target_compile_definitions(${name}_objects PRIVATE ${ARG_DEFINES})
    target_include_directories(${name}_objects PRIVATE ${ARG_PRIVATE_INCLUDE})
    set(objects $<TARGET_OBJECTS:${name}_objects>)
  endif()
  set(years ${KALO_HOST_VERSIONS})
  if(ARG_DEMO)
    set(years ${KALO_TEST_HOST_VERSION})
  endif()
  foreach(year ${years})
    set(t ${name}${year})
    add_executable(${t} ${objects} ${per_version})
    set_target_properties(${t} PROPERTIES KALO_HOST_VERSION ${year})
    target_link_libraries(${t} PRIVATE ${deps})
    target_compile_definitions(${t} PRIVATE ${ARG_DEFINES})
    target_include_directories(${t} PRIVATE ${ARG_PRIVATE_INCLUDE})
    target_link_options(${t} PRIVATE ${ARG_LINK_OPTIONS})
    if(ARG_OUTPUT_DIR)
      set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
    endif()
    _kalo_runtime_depends(${t} ${year} FALSE ${ARG_RUNTIME_DEPENDS})
  endforeach()
endfunction()

# kalo_tests builds what the tests run and nothing else (no demo, benchmark or
# header check): every test program with what it loads or runs by name, and
# every deliverable, which the scene checks load from the plug-in folder.
# The sanitizer trees of CI build it alone.
function(_kalo_needed_by_tests)
  if(NOT TARGET kalo_tests)
    add_custom_target(kalo_tests)
  endif()
  add_dependencies(kalo_tests ${ARGN})
endfunction()

# The test framework's headers and the standard headers most test sources
# include, compiled once and reused by every test program: parsing them was
# a third of the cost of each small test source. With GCC one precompiled
# header serves every program (a program whose flags it does not fit, as
# -Winvalid-pch says, reads the headers as text instead: slower, never
# wrong); clang refuses a precompiled header built with other macros or
# options, so there each program compiles its own. Only the test programs'
# own sources see it: the header checks compile each header with nothing
# but its own includes.
option(KALO_TEST_PCH "Precompile the test framework's headers for the test programs" ON)
# wxWidgets' flags define _FILE_OFFSET_BITS and, through -pthread,
# _REENTRANT for whatever uses the toolkit, and the C library's headers read
# both: GCC refuses a precompiled header made without them. The first is
# defined for the whole tree, the second for every test program and the
# header's own (_kalo_test_flags), so the one header serves the toolkit's
# test programs too. On a 64-bit system off_t is 64 bits either way (the C
# library's calls change only their names, open64 for open, one function
# under two), and -pthread adds nothing to what this C library links.
add_compile_definitions(_FILE_OFFSET_BITS=64)
set(KALO_TEST_PCH_HEADERS
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <fstream> <functional> <limits>
  <map> <memory> <mutex> <random> <set> <sstream> <string> <thread> <utility> <vector>)

# The flags of the test programs' own sources, the same for the program the
# precompiled header is made with (GCC refuses the header where they
# differ). Under UndefinedBehaviorSanitizer a test source's own code keeps
# the arithmetic checks (overflow, shifts, bounds, conversions) but not the
# pointer checks (the dynamic type of an object a call goes through, null,
# alignment): the libraries, where such a fault is one users meet, keep
# every check, and AddressSanitizer stops a test that follows a null
# pointer; in a test source, whose every assertion is calls through
# pointers, those checks were two fifths of the compile time (the volume
# bridge's tests: 21.6 s of processor time, 11.7 s).
function(_kalo_test_flags name)
  target_compile_options(${name} PRIVATE -pthread)
  if(KALO_SANITIZE MATCHES "undefined")
    target_compile_options(${name} PRIVATE -fno-sanitize=vptr,null,alignment)
  endif()
endfunction()

# Called once from the top of the tree, after the test framework is found:
# the program the test programs' precompiled header is built with, a
# program like them (objects built as theirs, -fPIE, which GCC's
# precompiled headers must match) with no test of its own.
function(kalo_test_pch_target)
  if(NOT KALO_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/kalo_test_pch.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// The test programs' precompiled header is built with this program.\n")
  endif()
  add_executable(kalo_test_pch ${src})
  target_link_libraries(kalo_test_pch PRIVATE GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_precompile_headers(kalo_test_pch PRIVATE ${KALO_TEST_PCH_HEADERS})
  _kalo_test_flags(kalo_test_pch)
endfunction()

function(_kalo_test_pch name)
  _kalo_test_flags(${name})
  if(NOT KALO_TEST_PCH)
    return()
  endif()
  if(TARGET kalo_test_pch)
    target_precompile_headers(${name} REUSE_FROM kalo_test_pch)
  else()
    target_precompile_headers(${name} PRIVATE ${KALO_TEST_PCH_HEADERS})
  endif()
endfunction()

# kalo_add_tests(NAME [FLOOR <floor>] [SOURCES ...|DIR dir] [DEPENDS ...] [DEFINES ...]
#                [RUNTIME_DEPENDS target ...] [RUNTIME_DEPENDS_ALL_YEARS target ...]
#                [INCLUDE dir ...] [COMPILE_OPTIONS ...] [COST seconds])
# One GoogleTest executable (default: tests/*.cpp of the module), on the
# newest host version, registered with CTest. COST: about how long each of
# its tests runs, for ctest to start the long ones first where it has no
# times measured yet (a fresh build tree). It stands on the floor of its
# folder's modules unless it names one, and may depend on nothing higher.
# RUNTIME_DEPENDS: what the tests load or run by name (modules, programs,
# test modules, groups of test modules), built before them; each but a group
# is handed to the sources that include "kalotest/runtimepaths.h" as
# <NAME>_FILE and <NAME>_DIR (NAME in capitals, the newest host version's
# build of a module built per version).
# RUNTIME_DEPENDS_ALL_YEARS: modules built per host version that the tests
# load through every version's host: each version's build, built before them.
# DEFINES that hold a path of the tree or the build, or a target's file, go
# into "kalotest/runtimepaths.h" too, for the sources that include it.
#
# A test source whose suites run threads says so in a line of its own:
#   // kalo-test: threads              every suite of the file
#   // kalo-test: threads Suite ...    the named suites of the file
# (suites of TEST, TEST_F, TEST_P and TYPED_TEST). CI runs them under
# ThreadSanitizer: the target kalo_tests_threads builds every program that
# has some, their tests carry the label `threads`, and
# <build>/kalo_thread_tests.regex holds the ctest -R pattern of the suites
# (ctest -L threads -R "$(cat kalo_thread_tests.regex)").
# With KALO_TESTS_THREADS_ONLY such a program is built from the sources that
# declare threads and those that define no test (its helpers) alone.
function(kalo_add_tests name)
  cmake_parse_arguments(ARG "" "DIR;FLOOR;COST" "SOURCES;DEPENDS;DEFINES;THREAD_SUITES;RUNTIME_DEPENDS;RUNTIME_DEPENDS_ALL_YEARS;INCLUDE;COMPILE_OPTIONS"
    ${ARGN})
  if(ARG_THREAD_SUITES)
    message(SEND_ERROR "kalo_add_tests(${name}): THREAD_SUITES is no more: the test source that defines a suite "
                       "declares it in a line of its own, '// kalo-test: threads ${ARG_THREAD_SUITES}'")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(SEND_ERROR "kalo_add_tests(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  _kalo_test_floor(floor ${name} "${ARG_FLOOR}")
  _kalo_check_floor(${name} ${floor} ${ARG_DEPENDS})
  set(srcs ${ARG_SOURCES})
  if(NOT srcs)
    if(NOT ARG_DIR)
      set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
    list(SORT srcs)
  endif()
  if(NOT srcs)
    message(FATAL_ERROR "kalo_add_tests(${name}): no test sources")
  endif()
  _kalo_check_own_folder(${name} ${srcs} ${ARG_INCLUDE})
  set(thread_suites "")
  set(thread_srcs "")
  foreach(src ${srcs})
    _kalo_thread_suites(found defines_tests ${src})
    list(APPEND thread_suites ${found})
    # A source that defines no test is a helper the others may need.
    if(found OR NOT defines_tests)
      list(APPEND thread_srcs ${src})
    endif()
  endforeach()
  # A tree made for the thread suites alone (the ThreadSanitizer stage)
  # compiles a program's sources that hold them and its helpers, not the
  # rest, which that stage would build only to leave unrun.
  if(KALO_TESTS_THREADS_ONLY AND thread_suites)
    set(srcs ${thread_srcs})
  endif()
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES KALO_HOST_VERSION ${KALO_TEST_HOST_VERSION})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  _kalo_link_late(${name} PRIVATE ${ARG_DEPENDS})
  _kalo_test_pch(${name})
  string(REPLACE ";" "," years_csv "${KALO_HOST_VERSIONS}")
  # The plug-in folder is no definition but the tests' environment
  # (kalotest::pluginDir reads it): an object compiled with the build's
  # path in it would differ in every clone, and the compiler cache would
  # serve none of them.
  # So are the definitions that hold a path: they go into the program's
  # header of paths, for the sources that include it.
  set(defines "")
  set(path_defines "")
  foreach(def ${ARG_DEFINES})
    string(FIND "${def}" "${CMAKE_SOURCE_DIR}" in_source)
    string(FIND "${def}" "${CMAKE_BINARY_DIR}" in_build)
    if(def MATCHES "^[A-Za-z0-9_]+=" AND (in_source GREATER -1 OR in_build GREATER -1 OR def MATCHES "[$]<TARGET_"))
      list(APPEND path_defines "${def}")
    else()
      list(APPEND defines "${def}")
    endif()
  endforeach()
  _kalo_test_paths(${name} ${path_defines})
  target_compile_definitions(${name} PRIVATE ${defines}
    KALO_TEST_HOST_YEARS=${years_csv} KALO_TEST_HOST_YEAR=${KALO_TEST_HOST_VERSION})
  _kalo_absolute(test_includes ${ARG_INCLUDE})
  target_include_directories(${name} PRIVATE ${test_includes})
  target_compile_options(${name} PRIVATE ${ARG_COMPILE_OPTIONS})
  _kalo_runtime_depends(${name} ${KALO_TEST_HOST_VERSION} TRUE ${ARG_RUNTIME_DEPENDS})
  _kalo_runtime_depends(${name} all FALSE ${ARG_RUNTIME_DEPENDS_ALL_YEARS})
  set(cost "")
  if(ARG_COST)
    set(cost COST ${ARG_COST})
  endif()
  # CTest names a parameterised case by its index, not by its printed value:
  # a value printed as bytes holds a pointer that differs at every discovery,
  # and a printed string holds spaces, and either way the test's measured
  # time (CTestCostData.txt, which starts the slow tests first) would be lost
  # at the next build. A typed case is named by its index too.
  set(discover DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES NO_PRETTY_TYPES)
  set(environment ENVIRONMENT "KALO_PLUGIN_DIR=${KALO_PLUGIN_DIR}")
  _kalo_needed_by_tests(${name})
  if(thread_suites)
    gtest_discover_tests(${name} ${discover} PROPERTIES TIMEOUT 600 LABELS threads ${cost} ${environment})
    if(NOT TARGET kalo_tests_threads)
      add_custom_target(kalo_tests_threads)
      cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kalo_write_thread_suites)
    endif()
    add_dependencies(kalo_tests_threads ${name})
    set_property(GLOBAL APPEND PROPERTY KALO_THREAD_SUITES ${thread_suites})
  else()
    gtest_discover_tests(${name} ${discover} PROPERTIES TIMEOUT 600 ${cost} ${environment})
  endif()
endfunction()

# The suites a test source declares to run threads (see kalo_add_tests). The
# file is read again when it changes, so a line added or removed is seen at
# the next build.
function(_kalo_thread_suites out defines_tests src)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  file(STRINGS ${src} marks REGEX "^// kalo-test:")
  file(STRINGS ${src} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)[ \t]*\\([ \t]*[A-Za-z_][A-Za-z0-9_]*")
  if(lines)
    set(${defines_tests} TRUE PARENT_SCOPE)
  else()
    set(${defines_tests} FALSE PARENT_SCOPE)
  endif()
  set(r "")
  if(marks)
    set(defined "")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z_][A-Za-z0-9_]*).*" "\\1" suite "${line}")
      list(APPEND defined ${suite})
    endforeach()
    list(REMOVE_DUPLICATES defined)
    foreach(mark ${marks})
      if(NOT mark MATCHES "^// kalo-test: threads( [A-Za-z0-9_ ]*)?$")
        message(SEND_ERROR "${src}: '${mark}': the line reads '// kalo-test: threads' or '// kalo-test: threads Suite ...'")
        continue()
      endif()
      string(REGEX REPLACE "^// kalo-test: threads ?" "" named "${mark}")
      string(STRIP "${named}" named)
      if(named STREQUAL "")
        if(NOT defined)
          message(SEND_ERROR "${src}: says its suites run threads but defines none")
        endif()
        list(APPEND r ${defined})
      else()
        string(REPLACE " " ";" named "${named}")
        foreach(suite ${named})
          if(NOT suite STREQUAL "" AND NOT suite IN_LIST defined)
            message(SEND_ERROR "${src}: names ${suite} as a suite that runs threads, but defines no such suite")
          endif()
        endforeach()
        list(APPEND r ${named})
      endif()
    endforeach()
  endif()
  list(REMOVE_ITEM r "")
  set(${out} ${r} PARENT_SCOPE)
endfunction()

# The ctest -R pattern of every suite declared to run threads: the suite,
# whether a plain, fixture or parameterised one (Prefix/Suite.Case/param).
function(_kalo_write_thread_suites)
  get_property(suites GLOBAL PROPERTY KALO_THREAD_SUITES)
  list(REMOVE_DUPLICATES suites)
  list(SORT suites)
  list(JOIN suites "|" alternatives)
  file(WRITE ${CMAKE_BINARY_DIR}/kalo_thread_tests.regex "(^|/)(${alternatives})\\.\n")
endfunction()

# kalo_add_resources(target file.krc): compiles a module's resource
# description with kalorc and adds the table to the target's sources.
function(kalo_add_resources target krc)
  get_filename_component(abs ${krc} ABSOLUTE)
  get_filename_component(base ${krc} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${base}_res.cpp)
  add_custom_command(OUTPUT ${out} COMMAND kalorc ${abs} ${out}
                     DEPENDS kalorc ${abs} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                     COMMENT "Resources ${krc}")
  target_sources(${target} PRIVATE ${out})
endfunction()

# A deliverable's sources compiled once into object library `target`,
# of hidden visibility (the module's export script says what shows); `out`
# names its objects, or is empty when there are no sources.
function(_kalo_deliverable_objects out target)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;LINKS" ${ARGN})
  if(NOT ARG_SOURCES)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  add_library(${target} OBJECT ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PUBLIC ${ARG_INCLUDES})
  target_link_libraries(${target} PUBLIC ${ARG_LINKS})
  set(${out} $<TARGET_OBJECTS:${target}> PARENT_SCOPE)
endfunction()

# kalo_add_deliverable(NAME TYPE <dlt|dlo|dlr|dlm|dlv|dlx|dlu>
#                      [SOURCES ...] [HOST_VERSION_SOURCES ...] [INCLUDE dir ...]
#                      [COMPILES_IN lib ...] [LINKS lib ...] [MODULE_LINKS lib ...]
#                      [OLD_HOSTS_UNTIL year [OLD_HOSTS_SOURCES ...] [OLD_HOSTS_LINKS lib ...]
#                       [NEW_HOSTS_SOURCES ...]]
#                      [RENDERER] [RESOURCES file.krc] [EXPORTS symbol ...]
#                      [HOSTS year ...] [TEST_DEPENDS lib ...]
#                      [RUNTIME_DEPENDS module ...] [TEST_RUNTIME_DEPENDS target ...]
#                      [TEST_RUNTIME_DEPENDS_ALL_YEARS module ...] [TEST_INCLUDE dir ...] [TEST_DEFINES ...]
#                      [SCENE_TEST_DEPENDS lib ...] [SCENE_TEST_RUNTIME_DEPENDS target ...]
#                      [SCENE_TEST_DEFINES ...]
#                      [FIXTURE [FLOOR <floor>]] [TESTING] [OUTPUT_SUBDIR dir]
#                      [FILE_NAME name])
#
# One loadable module per host version, NAME<year>.<TYPE> in the build's
# plug-in folder, linked with that version's host SDK (with RENDERER, also
# the renderer core and its host plug-in of that version) and the libraries
# it compiles in; it exports nothing but the plug-in entry points. Sources
# default to src/. They and the resource table are compiled once (NAME_objects)
# and linked into every year's module; HOST_VERSION_SOURCES are compiled per
# year with KALO_HOST_VERSION. OLD_HOSTS_SOURCES and OLD_HOSTS_LINKS belong
# to the builds of host years up to OLD_HOSTS_UNTIL alone (and to the test
# library), NEW_HOSTS_SOURCES to the later years' alone, each compiled once:
# a feature the newer hosts do not have, with the libraries it alone needs,
# and what stands in its place. MODULE_LINKS are linked by every year's
# module alone, after what it compiles in, and not by the test library: a
# library that must stand on the module's link line only (a forwarder that
# loads another when first called). LibVersion, which the rule adds, is compiled
# once per year for every deliverable (platform/maxsdk/libversion). A
# FIXTURE is compiled per year whole and brings its own LibVersion.
#
# Beside it, from the same folder:
# - NAME_testlib, the same objects as a static library on the newest host
#   version, and NAME_tests from tests/*.cpp linking the whole of it (and
#   TEST_DEPENDS), when tests/*.cpp exist;
# - the scene test NAME.scene: every host version's build is listed by its
#   host program, every class is created, saved, loaded and compared in
#   process, and a scene of its classes saved by the oldest host version
#   loads in the newest and the other way round;
# - NAME_scene_tests from tests/scene/*.cpp when they exist: the
#   deliverable's own cases in the host (kalo_scenetests helpers).
# FIXTURE marks a test's own deliverable: no scene test, no test library;
# with FLOOR, a host plug-in of someone else's that a stand-in under
# platform/ provides (on that floor, hostsdk for an outside party's).
# TESTING marks a plug-in built and checked like a deliverable that only
# tests and the demo load (the module table lists it as a test's).
# FILE_NAME: every year's module is <name>.<TYPE>, in a folder of its year,
# OUTPUT_SUBDIR/<year>/ (OUTPUT_SUBDIR defaulting to NAME), where the host
# looks for its own year's builds.
#
# INCLUDE: folders besides src/ the sources include from. RUNTIME_DEPENDS:
# modules the deliverable loads by name at run time (a library built per
# host version with a fixed file name, see kalo_add_library): each year's
# build builds that year's; its tests get them as <NAME>_FILE and <NAME>_DIR
# (kalo_add_tests), and its scene check finds each in the variable it names
# (FOUND_BY). TEST_RUNTIME_DEPENDS: what only its tests load (test modules;
# for the scene cases, every host year's build the deliverable has);
# TEST_RUNTIME_DEPENDS_ALL_YEARS: modules its unit tests read in every host
# year's build (kalo_add_tests' RUNTIME_DEPENDS_ALL_YEARS);
# TEST_INCLUDE and TEST_DEFINES: for its unit tests' sources;
# SCENE_TEST_DEPENDS, SCENE_TEST_RUNTIME_DEPENDS (what its scene cases need
# built first, such as files a custom target writes) and SCENE_TEST_DEFINES:
# for its scene cases' (the pictures they render are read back through
# scenetests/rendered.h, which brings OpenEXR).
function(kalo_add_deliverable name)
  cmake_parse_arguments(ARG "RENDERER;FIXTURE;TESTING" "TYPE;RESOURCES;OUTPUT_SUBDIR;FLOOR;FILE_NAME;OLD_HOSTS_UNTIL"
    "HOSTS;SOURCES;SOURCE_DIRS;HOST_VERSION_SOURCES;COMPILES_IN;LINKS;MODULE_LINKS;EXPORTS;TEST_DEPENDS;INCLUDE;RUNTIME_DEPENDS;TEST_RUNTIME_DEPENDS;TEST_RUNTIME_DEPENDS_ALL_YEARS;TEST_INCLUDE;TEST_DEFINES;SCENE_TEST_DEPENDS;SCENE_TEST_RUNTIME_DEPENDS;SCENE_TEST_DEFINES;OLD_HOSTS_SOURCES;OLD_HOSTS_LINKS;NEW_HOSTS_SOURCES"
    ${ARGN})
  if((ARG_OLD_HOSTS_SOURCES OR ARG_OLD_HOSTS_LINKS OR ARG_NEW_HOSTS_SOURCES) AND NOT ARG_OLD_HOSTS_UNTIL)
    message(FATAL_ERROR "kalo_add_deliverable(${name}): OLD_HOSTS_SOURCES, OLD_HOSTS_LINKS and NEW_HOSTS_SOURCES "
                        "need OLD_HOSTS_UNTIL (the last year they are the old hosts' of)")
  endif()
  if(NOT ARG_TYPE MATCHES "^(dlt|dlo|dlr|dlm|dlv|dlx|dlu)$")
    message(FATAL_ERROR "kalo_add_deliverable(${name}): TYPE must be one of dlt dlo dlr dlm dlv dlx dlu")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kalo_add_deliverable(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_FLOOR)
    set(ARG_FLOOR deliverables)
  elseif(NOT ARG_FIXTURE)
    message(FATAL_ERROR "kalo_add_deliverable(${name}): a deliverable stands on the deliverables floor; FLOOR is for "
                        "a host plug-in that stands in for someone else's (FIXTURE)")
  endif()
  _kalo_check_floor(${name} ${ARG_FLOOR} ${ARG_COMPILES_IN} ${ARG_LINKS} ${ARG_MODULE_LINKS} ${ARG_OLD_HOSTS_LINKS})
  _kalo_note_folder_floor(${ARG_FLOOR})
  if(ARG_FIXTURE OR ARG_TESTING)
    _kalo_register_module(${name} ${ARG_FLOOR} TRUE TRUE)
  else()
    _kalo_register_module(${name} ${ARG_FLOOR} TRUE FALSE)
  endif()
  _kalo_absolute(per_version ${ARG_HOST_VERSION_SOURCES})
  _kalo_absolute(old_srcs ${ARG_OLD_HOSTS_SOURCES})
  _kalo_absolute(new_srcs ${ARG_NEW_HOSTS_SOURCES})
  _kalo_sources(srcs SOURCES ${ARG_SOURCES} SOURCE_DIRS ${ARG_SOURCE_DIRS}
                EXCLUDE ${per_version} ${old_srcs} ${new_srcs})
  if(NOT srcs AND NOT per_version)
    message(FATAL_ERROR "kalo_add_deliverable(${name}): no sources")
  endif()
  _kalo_absolute(extra_includes ${ARG_INCLUDE})
  _kalo_check_own_folder(${name} ${srcs} ${per_version} ${old_srcs} ${new_srcs} ${extra_includes} ${ARG_TEST_INCLUDE})
  _kalo_note_standin(${name} ${ARG_FLOOR} "${srcs};${per_version};${old_srcs};${new_srcs}" "${extra_includes}")
  # LibVersion: the year's one object (platform/maxsdk), in every
  # deliverable of that year.
  set(libversion FALSE)
  if(ARG_FIXTURE)
    list(APPEND per_version ${srcs})
    set(srcs "")
  else()
    set(libversion TRUE)
  endif()
  if(NOT ARG_HOSTS)
    set(ARG_HOSTS ${KALO_HOST_VERSIONS})
  endif()
  set(deps ${ARG_COMPILES_IN} ${ARG_LINKS} kalo_maxsdk)
  if(ARG_RENDERER)
    list(APPEND deps kalo krender)
  endif()
  _kalo_resolve(resolved ${deps})
  set(outdir ${KALO_PLUGIN_DIR})
  if(ARG_FILE_NAME AND NOT ARG_OUTPUT_SUBDIR)
    set(ARG_OUTPUT_SUBDIR ${name})
  endif()
  if(ARG_OUTPUT_SUBDIR)
    set(outdir ${KALO_PLUGIN_DIR}/${ARG_OUTPUT_SUBDIR})
  endif()
  set(private_include ${extra_includes})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src)
    list(PREPEND private_include ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()

  set(exports ${KALO_DEFAULT_EXPORTS} ${ARG_EXPORTS})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  set(body "{\n  global:\n")
  foreach(sym ${exports})
    string(APPEND body "    ${sym};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(GENERATE OUTPUT ${script} CONTENT "${body}")

  _kalo_deliverable_objects(objects ${name}_objects SOURCES ${srcs} INCLUDES ${private_include} LINKS ${resolved})
  if(srcs AND ARG_RESOURCES)
    kalo_add_resources(${name}_objects ${ARG_RESOURCES})
  endif()
  # What only the old hosts' builds have (and what they alone link), and
  # what stands in its place in the newer ones; each compiled once.
  _kalo_resolve(old_links ${ARG_OLD_HOSTS_LINKS})
  _kalo_resolve(module_links ${ARG_MODULE_LINKS})
  _kalo_deliverable_objects(old_objects ${name}_old_objects SOURCES ${old_srcs} INCLUDES ${private_include}
    LINKS ${resolved} ${old_links})
  _kalo_deliverable_objects(new_objects ${name}_new_objects SOURCES ${new_srcs} INCLUDES ${private_include}
    LINKS ${resolved})

  set(built "")
  set(years "")
  foreach(year ${ARG_HOSTS})
    if(NOT year IN_LIST KALO_HOST_VERSIONS)
      continue()
    endif()
    set(t ${name}${year})
    set(version_object "")
    if(libversion AND TARGET kalo_libversion${year})
      set(version_object $<TARGET_OBJECTS:kalo_libversion${year}>)
    endif()
    set(era_objects "")
    set(era_links "")
    if(ARG_OLD_HOSTS_UNTIL AND year LESS_EQUAL ARG_OLD_HOSTS_UNTIL)
      set(era_objects ${old_objects})
      set(era_links ${old_links})
    elseif(ARG_OLD_HOSTS_UNTIL)
      set(era_objects ${new_objects})
    endif()
    add_library(${t} MODULE ${objects} ${era_objects} ${per_version} ${version_object})
    set(file ${t})
    set(yeardir ${outdir})
    if(ARG_FILE_NAME)
      set(file ${ARG_FILE_NAME})
      set(yeardir ${outdir}/${year})
    endif()
    set_target_properties(${t} PROPERTIES
      PREFIX "" SUFFIX ".${ARG_TYPE}" OUTPUT_NAME ${file} LIBRARY_OUTPUT_DIRECTORY ${yeardir}
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON KALO_HOST_VERSION ${year})
    target_include_directories(${t} PRIVATE ${private_include})
    target_link_options(${t} PRIVATE -Wl,--version-script=${script} -Wl,--exclude-libs,ALL)
    # clang's sanitizer runtimes live in the program, so the fuzz build's
    # modules leave their symbols open.
    if(NOT KALO_FUZZ)
      target_link_options(${t} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS ${script})
    target_link_libraries(${t} PRIVATE ${resolved} ${era_links} ${module_links})
    if(ARG_RESOURCES AND NOT srcs)
      kalo_add_resources(${t} ${ARG_RESOURCES})
    endif()
    _kalo_runtime_depends(${t} ${year} FALSE ${ARG_RUNTIME_DEPENDS})
    list(APPEND built ${t})
    list(APPEND years ${year})
    _kalo_needed_by_tests(${t})
    # Every deliverable of the plug-in folder itself (not the fixtures kept
    # in folders of their own): what the host's fuzz targets load.
    if(NOT ARG_OUTPUT_SUBDIR OR ARG_FILE_NAME)
      if(NOT TARGET kalo_deliverables)
        add_custom_target(kalo_deliverables)
      endif()
      add_dependencies(kalo_deliverables ${t})
    endif()
  endforeach()
  set(${name}_TARGETS ${built} PARENT_SCOPE)
  if(ARG_FIXTURE)
    return()
  endif()

  file(GLOB unit_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(unit_tests)
    set(lib ${name}_testlib)
    set(version_object "")
    if(libversion AND TARGET kalo_libversion${KALO_TEST_HOST_VERSION})
      set(version_object $<TARGET_OBJECTS:kalo_libversion${KALO_TEST_HOST_VERSION}>)
    endif()
    # The old hosts' code is tested too: the tests drive it on this build
    # through the module's own choice of host year, so the library has it
    # (and not what stands in for it in the newer builds).
    add_library(${lib} STATIC ${objects} ${old_objects} ${per_version} ${version_object})
    target_include_directories(${lib} PUBLIC ${private_include})
    target_link_libraries(${lib} PUBLIC ${resolved} ${old_links})
    set_target_properties(${lib} PROPERTIES KALO_HOST_VERSION ${KALO_TEST_HOST_VERSION})
    if(ARG_RESOURCES AND NOT srcs)
      kalo_add_resources(${lib} ${ARG_RESOURCES})
    endif()
    # The whole library: its resource table and static descriptors register
    # themselves at start-up, so nothing may be dropped.
    kalo_add_tests(${name}_tests SOURCES ${unit_tests}
                   DEPENDS "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>" ${ARG_TEST_DEPENDS}
                   RUNTIME_DEPENDS ${ARG_RUNTIME_DEPENDS} ${ARG_TEST_RUNTIME_DEPENDS}
                   RUNTIME_DEPENDS_ALL_YEARS ${ARG_TEST_RUNTIME_DEPENDS_ALL_YEARS}
                   INCLUDE ${ARG_TEST_INCLUDE} DEFINES ${ARG_TEST_DEFINES})
  endif()

  # A deliverable of fewer host versions than the build's may have none
  # built here: then there is no module to check.
  if(years)
    string(REPLACE ";" "," built_years "${years}")
    if(ARG_FILE_NAME)
      # Each year's build in its year's folder under the one the host lists.
      add_test(NAME ${name}.scene COMMAND kalo_scene_check ${name} ${ARG_TYPE} ${outdir} ${built_years} ${ARG_FILE_NAME})
    else()
      add_test(NAME ${name}.scene COMMAND kalo_scene_check ${name} ${ARG_TYPE} ${outdir} ${built_years})
    endif()
    _kalo_runtime_environment(env "${years}" ${ARG_RUNTIME_DEPENDS})
    list(APPEND env "KALO_PLUGIN_DIR=${KALO_PLUGIN_DIR}")
    # Among the longest tests (every host version loads the whole plug-in
    # folder): started first, so that none is left running alone at the end.
    set_tests_properties(${name}.scene PROPERTIES TIMEOUT 120 COST 15 ENVIRONMENT "${env}")
    # (The scene check's program comes before the plug-ins, from
    # components/scenetests.)
    if(TARGET kalo_scene_check)
      _kalo_needed_by_tests(kalo_scene_check)
    endif()
  endif()
  file(GLOB scene_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/scene/*.cpp)
  if(scene_tests)
    # The deliverable's cases in the host program; they check the pictures
    # it renders with the demo's range check (kaloimages).
    # What only the tests load (test modules, other deliverables a scene
    # names) is built with them, and so is the deliverable itself: a build
    # of the threaded tests alone has every module their scenes ask for.
    kalo_add_tests(${name}_scene_tests FLOOR host COST 10 SOURCES ${scene_tests}
                   DEPENDS kalo_scenetests ${ARG_SCENE_TEST_DEPENDS}
                   RUNTIME_DEPENDS kaloimages ${ARG_RUNTIME_DEPENDS} ${ARG_TEST_RUNTIME_DEPENDS}
                                   ${ARG_SCENE_TEST_RUNTIME_DEPENDS}
                   DEFINES ${ARG_SCENE_TEST_DEFINES})
    # Each case may render with every host version the deliverable is built
    # for, and that version's host loads its own year's build of the test
    # modules and other deliverables the scene names: each is built, not only
    # the newest year's, so that building the scene tests alone runs them.
    foreach(year ${years})
      add_dependencies(${name}_scene_tests ${name}${year})
      if(NOT year STREQUAL KALO_TEST_HOST_VERSION)
        _kalo_runtime_depends(${name}_scene_tests ${year} FALSE ${ARG_TEST_RUNTIME_DEPENDS}
                              ${ARG_SCENE_TEST_RUNTIME_DEPENDS})
      endif()
    endforeach()
  endif()
endfunction()

# kalo_add_fuzz_targets([DIR dir] DEPENDS ... [DEFINES ...] [ORDER_DEPENDS target ...])
# One libFuzzer program per fuzz/*.cpp of the module, fuzz_<file name>, in
# <build>/fuzz/, built only when KALO_FUZZ is on (the whole build then
# carries the fuzzer's coverage and AddressSanitizer with
# UndefinedBehaviorSanitizer); fuzz/<file>.dict, fuzz/<file>.max_len and
# fuzz/<file>.timeout, when there, are its dictionary, longest input and
# seconds an input may take. Each program defines LLVMFuzzerTestOneInput
# and kalofuzz::seeds (its seed inputs, made by our own writers;
# `fuzz_x --write-seeds DIR` writes them), see cmake/fuzz/kalofuzz.h. The
# custom target kalo_fuzz builds them all; tools/fuzz runs them.
function(kalo_add_fuzz_targets)
  cmake_parse_arguments(ARG "" "DIR" "DEPENDS;DEFINES;ORDER_DEPENDS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
  endif()
  _kalo_check_own_folder(kalo_fuzz ${ARG_DIR})
  if(NOT KALO_FUZZ)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  list(SORT srcs)
  if(NOT srcs)
    message(FATAL_ERROR "kalo_add_fuzz_targets: no sources in ${ARG_DIR}")
  endif()
  if(NOT TARGET kalo_fuzz)
    add_custom_target(kalo_fuzz)
  endif()
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    set(t fuzz_${stem})
    add_executable(${t} ${src} ${CMAKE_SOURCE_DIR}/cmake/fuzz/fuzzmain.cpp)
    set_target_properties(${t} PROPERTIES KALO_HOST_VERSION ${KALO_TEST_HOST_VERSION})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/fuzz)
    target_link_libraries(${t} PRIVATE Threads::Threads)
    _kalo_link_late(${t} PRIVATE ${ARG_DEPENDS})
    target_compile_definitions(${t} PRIVATE ${ARG_DEFINES})
    target_link_options(${t} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    # A target's libFuzzer dictionary (<file>.dict), longest input
    # (<file>.max_len, a byte count) and time an input may take
    # (<file>.timeout, seconds) go beside the program for tools/fuzz.
    foreach(extra dict max_len timeout)
      if(EXISTS ${ARG_DIR}/${stem}.${extra})
        configure_file(${ARG_DIR}/${stem}.${extra} ${CMAKE_BINARY_DIR}/fuzz/${t}.${extra} COPYONLY)
      endif()
    endforeach()
    if(ARG_ORDER_DEPENDS)
      add_dependencies(${t} ${ARG_ORDER_DEPENDS})
    endif()
    add_dependencies(kalo_fuzz ${t})
  endforeach()
endfunction()

# kalo_add_number_tables(TARGET DIR <folder> FILES <name.txt> ...)
# Published numeric tables kept as text in the source tree (lines of numbers
# separated by blanks; lines starting with # are comments): each becomes
# <build>/<DIR>/<name>.inc, its numbers as a comma-separated initialiser list
# that the target's sources #include "<DIR>/<name>.inc". Remade when a table
# changes.
function(kalo_add_number_tables target)
  cmake_parse_arguments(ARG "" "DIR" "FILES" ${ARGN})
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/numbertables)
  foreach(f ${ARG_FILES})
    get_filename_component(src ${f} ABSOLUTE)
    get_filename_component(stem ${f} NAME_WE)
    file(STRINGS ${src} lines)
    set(body "")
    foreach(l IN LISTS lines)
      string(STRIP "${l}" l)
      if(l STREQUAL "" OR l MATCHES "^#")
        continue()
      endif()
      string(REGEX REPLACE "[ \t]+" ", " l "${l}")
      string(APPEND body "${l},\n")
    endforeach()
    file(CONFIGURE OUTPUT ${outdir}/${ARG_DIR}/${stem}.inc CONTENT "${body}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  endforeach()
  target_include_directories(${target} PRIVATE ${outdir})
endfunction()
