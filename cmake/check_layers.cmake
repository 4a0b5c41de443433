# cmake -DGRAPH=build/dev/link_graph.txt -P cmake/check_layers.cmake
# Fails on any link between our targets that points up the layers, naming each pair, and
# on any #include of a header of a higher layer (a header-only use links nothing).
#
# The layers, bottom first. A target may link targets of its own layer or of any layer
# below; the subsystems (one entry, comma-separated) share one rank and none links another,
# except that the avatar sits one rank below them, since the character uses its rig. Production code never
# links test support (the testing/ folders). Test code (test executables, fuzz targets,
# the recording plugins, test hosts) may link what its library may, the test support of
# its layer and below, and the subsystems a test host puts into its process.
cmake_minimum_required(VERSION 3.25)

set(CORVEND_LAYERS
  "platform/object"
  "platform/engine"
  "platform/physics"
  "platform/netfw"
  "platform/agones"
  "plugin/compiler"
  "plugin"
  "core"
  "bridge"
  "api"
  "content/zstd"
  "avatar"
  "content,net,simulation,voxel,services,devconsole,standins"
  "content/startup"
  "apps"
  "tests,bench,fuzz"
)
# The subsystems are ranks 11 (the avatar, which the character's presentation uses) and 12.
set(first_subsystem_rank 11)
set(subsystem_rank 12)

if(NOT GRAPH OR NOT EXISTS "${GRAPH}")
  message(FATAL_ERROR "layer check: no link graph at '${GRAPH}' (configure the build first)")
endif()

# layer_of(folder) -> <out>_LAYER (the layer's folder), <out>_RANK, <out>_TESTING
function(layer_of folder out)
  set(testing FALSE)
  if(folder MATCHES "(^|/)testing(/|$)")
    set(testing TRUE)
  endif()
  set(best "")
  set(best_rank -1)
  set(rank 0)
  foreach(group IN LISTS CORVEND_LAYERS)
    string(REPLACE "," ";" names "${group}")
    foreach(name IN LISTS names)
      if(folder STREQUAL name OR folder MATCHES "^${name}/")
        string(LENGTH "${name}" len)
        string(LENGTH "${best}" best_len)
        if(len GREATER best_len)
          set(best ${name})
          set(best_rank ${rank})
        endif()
      endif()
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
  set(${out}_LAYER "${best}" PARENT_SCOPE)
  set(${out}_RANK ${best_rank} PARENT_SCOPE)
  set(${out}_TESTING ${testing} PARENT_SCOPE)
endfunction()

file(STRINGS "${GRAPH}" edges)
set(failures 0)
set(checked 0)
foreach(edge IN LISTS edges)
  string(REPLACE "|" ";" f "${edge}")
  list(LENGTH f n)
  if(n LESS 5)
    continue()
  endif()
  list(GET f 0 from)
  list(GET f 1 from_dir)
  list(GET f 2 kind)
  list(GET f 3 to)
  list(GET f 4 to_dir)
  if(to STREQUAL "")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  layer_of("${from_dir}" A)
  layer_of("${to_dir}" B)
  if(A_RANK LESS 0 OR B_RANK LESS 0)
    message(NOTICE "layer check: ${from} (${from_dir}) -> ${to} (${to_dir}): a folder in no layer; add it to cmake/check_layers.cmake")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  set(test_code FALSE)
  if(kind STREQUAL "test" OR A_TESTING)
    set(test_code TRUE)
  endif()
  set(ok FALSE)
  if(B_RANK LESS A_RANK OR A_LAYER STREQUAL B_LAYER)
    set(ok TRUE)
  endif()
  if(test_code AND B_RANK GREATER_EQUAL first_subsystem_rank AND B_RANK LESS_EQUAL subsystem_rank AND NOT B_TESTING)
    set(ok TRUE)  # a test host chooses the subsystems of its process
  endif()
  if(B_TESTING AND NOT test_code)
    set(ok FALSE)
    set(why "production code links test support")
  elseif(NOT ok)
    set(why "${A_LAYER} may not depend on ${B_LAYER}")
  endif()
  if(NOT ok)
    message(NOTICE "layer check: ${from} (${from_dir}) -> ${to} (${to_dir}): ${why}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# The same rule over includes: a file's layer is its folder's; test files (testing/,
# *_test*, *_fuzz*, test hosts and fixtures) follow the rule for test code.
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(included 0)
foreach(group IN LISTS CORVEND_LAYERS)
  string(REPLACE "," ";" names "${group}")
  foreach(name IN LISTS names)
    if(NOT IS_DIRECTORY "${root}/${name}" OR name MATCHES "^(tests|bench|fuzz|apps)$")
      continue()
    endif()
    file(GLOB_RECURSE files RELATIVE "${root}" "${root}/${name}/*.h" "${root}/${name}/*.cpp")
    foreach(file IN LISTS files)
      get_filename_component(file_dir "${file}" DIRECTORY)
      layer_of("${file_dir}" A)
      if(NOT A_LAYER STREQUAL name)
        continue()  # a file of a nested layer (plugin/compiler under plugin) is checked there
      endif()
      set(test_code ${A_TESTING})
      if(file MATCHES "(_test|_tests|_fuzz|test_host|test_fixture|test_support)[^/]*$")
        set(test_code TRUE)
      endif()
      file(STRINGS "${root}/${file}" lines REGEX "^#include \"[a-z_]+/")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
        get_filename_component(header_dir "${header}" DIRECTORY)
        layer_of("${header_dir}" B)
        if(B_RANK LESS 0)
          continue()  # not one of ours (a generated or system header)
        endif()
        math(EXPR included "${included} + 1")
        set(ok FALSE)
        if(B_RANK LESS A_RANK OR A_LAYER STREQUAL B_LAYER)
          set(ok TRUE)
        endif()
        if(test_code AND B_RANK GREATER_EQUAL first_subsystem_rank AND B_RANK LESS_EQUAL subsystem_rank)
          set(ok TRUE)
        endif()
        if(B_TESTING AND NOT test_code)
          set(ok FALSE)
        endif()
        if(NOT ok)
          message(NOTICE "layer check: ${file} includes ${header}: ${A_LAYER} may not depend on ${B_LAYER}")
          math(EXPR failures "${failures} + 1")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "layer check: ${failures} links or includes point the wrong way (${checked} links, ${included} includes)")
endif()
message(STATUS "layer check: ${checked} links and ${included} includes, all pointing down")
