# Project-wide compile flags and the helpers every folder uses.

add_library(vx_flags INTERFACE)
target_compile_options(vx_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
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
function(vx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vx_test_support ${ARG_DEPS} GTest::gmock)
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
