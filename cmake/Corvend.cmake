# Project-wide build helpers.

set(CORVEND_WARNINGS -Wall -Wextra)
# g++ 12 at -O3 reports overlaps and overflows inside libstdc++'s own string and vector
# code that cannot happen (its known false positives); -O2 builds keep both checks.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_FLAGS_RELEASE MATCHES "-O3")
  list(APPEND CORVEND_WARNINGS -Wno-restrict -Wno-stringop-overflow)
endif()

if(CORVEND_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(CORVEND_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(CORVEND_FUZZ)
  # Instrument every library for coverage; only the fuzz targets link the libFuzzer main.
  # clang 14 cannot emit the function-type check for coroutine bodies.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# corvend_library(NAME SOURCES a.cpp b.cpp [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A static library whose includes are rooted at the repository ("platform/object/object.h").
function(corvend_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${CORVEND_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# corvend_discover_tests(EXE LABEL [THREADS pattern...] [ENVIRONMENT var=value])
# Registers a test executable's GoogleTest cases with CTest under LABEL. Cases matching a
# THREADS pattern (GoogleTest filter syntax, "Suite.*" or "Suite.Name") exercise code that
# runs on several threads; they carry the label "threads" too, which the ThreadSanitizer
# build runs.
function(corvend_discover_tests exe label)
  cmake_parse_arguments(ARG "" "" "THREADS;ENVIRONMENT" ${ARGN})
  set(common DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} DISCOVERY_TIMEOUT 60)
  set(env)
  if(ARG_ENVIRONMENT)
    set(env ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_THREADS)
    list(JOIN ARG_THREADS ":" filter)
    gtest_discover_tests(${exe} ${common} TEST_FILTER "-${filter}" PROPERTIES LABELS ${label} ${env})
    gtest_discover_tests(${exe} ${common} TEST_FILTER "${filter}" TEST_LIST ${exe}_THREADS
      PROPERTIES LABELS ${label} ${env})
    # A second label cannot pass through the discovery's property list (it splits lists),
    # so it is added once the discovered names are known, by a script CTest includes next.
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${exe}_threads_label.cmake")
    file(WRITE ${script} "if(${exe}_THREADS)\n  set_tests_properties(\${${exe}_THREADS} PROPERTIES LABELS \"${label};threads\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  else()
    gtest_discover_tests(${exe} ${common} PROPERTIES LABELS ${label} ${env})
  endif()
endfunction()

# LeakSanitizer crashes at exit scanning the thread-local storage of a dlopen'ed library
# (the script plugin); leaks are still found without the TLS scan.
set(CORVEND_TEST_LSAN "LSAN_OPTIONS=use_tls=0:suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")

# corvend_tests(LIBRARY SOURCES x_test.cpp ... [DEPS ...] [THREADS pattern...])
# One test executable per library, labelled with the library's target name so
# `ctest -L <library>` runs that library's tests alone.
function(corvend_tests library)
  if(NOT CORVEND_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;THREADS" ${ARGN})
  set(exe ${library}_tests)
  add_executable(${exe} ${ARG_SOURCES})
  target_compile_options(${exe} PRIVATE ${CORVEND_WARNINGS})
  target_link_libraries(${exe} PRIVATE ${library} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  corvend_discover_tests(${exe} ${library} THREADS ${ARG_THREADS} ENVIRONMENT "${CORVEND_TEST_LSAN}")
endfunction()

# corvend_fuzz_target(NAME SOURCES f.cpp DEPS lib...)
# Corpus lives in fuzz/corpus/NAME.
function(corvend_fuzz_target name)
  if(NOT CORVEND_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${name} PRIVATE ${CORVEND_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY CORVEND_FUZZ_TARGETS ${name})
endfunction()
