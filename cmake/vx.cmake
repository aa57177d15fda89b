# Project-wide compile flags and the helpers every folder uses.

add_library(vx_flags INTERFACE)
target_compile_options(vx_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
# g++ 12 reports std::string copies it inlines at -O2 as overlapping or
# uninitialised (known false positives of that release).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vx_flags INTERFACE -Wno-restrict
    $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()
if(VX_WERROR)
  target_compile_options(vx_flags INTERFACE -Werror)
endif()
if(VX_SANITIZE)
  target_compile_options(vx_flags INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vx_flags INTERFACE -fsanitize=address,undefined)
endif()

# vx_library(<name> SOURCES ... DEPS ...): one library per source folder.
function(vx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC vx_flags ${ARG_DEPS})
endfunction()

# vx_test(<name> SOURCES ... DEPS ...): one test binary per tested folder.
# Its main (tests/support) dispatches child-process entries first.
# CTest runs each binary as a few shards rather than a process per case:
# every case already gets a fresh simulated machine from its fixture, and a
# process start under the sanitizers costs more than most cases.
set(VX_TEST_SHARDS 4 CACHE STRING "CTest shards per test binary")
function(vx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vx_test_support ${ARG_DEPS} GTest::gmock)
  math(EXPR last "${VX_TEST_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}/${i} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}/${i} PROPERTIES TIMEOUT 300
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${VX_TEST_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()
