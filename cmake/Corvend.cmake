# Project-wide build helpers.

set(CORVEND_WARNINGS -Wall -Wextra)

if(CORVEND_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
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

# corvend_tests(LIBRARY SOURCES x_test.cpp ... [DEPS ...])
# One test executable per library, labelled with the library's target name so
# `ctest -L <library>` runs that library's tests alone.
function(corvend_tests library)
  if(NOT CORVEND_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(exe ${library}_tests)
  add_executable(${exe} ${ARG_SOURCES})
  target_compile_options(${exe} PRIVATE ${CORVEND_WARNINGS})
  target_link_libraries(${exe} PRIVATE ${library} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # LeakSanitizer crashes at exit scanning the thread-local storage of a dlopen'ed
  # library (the script plugin); leaks are still found without the TLS scan.
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES LABELS ${library} ENVIRONMENT "LSAN_OPTIONS=use_tls=0:suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0"
    DISCOVERY_TIMEOUT 60)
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
