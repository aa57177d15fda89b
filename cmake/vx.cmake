# Project-wide compile flags and the helpers every folder uses.

add_library(vx_flags INTERFACE)
# Only g++ has the warning for a local that hides another local alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(vx_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow=local -Wno-missing-field-initializers)
else()
  target_compile_options(vx_flags INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endif()
# g++ 12 reports std::string copies it inlines at -O2 as overlapping or
# uninitialised (known false positives of that release).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vx_flags INTERFACE -Wno-restrict
    $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
endif()
if(VX_WERROR)
  target_compile_options(vx_flags INTERFACE -Werror)
endif()
if(VX_SANITIZE AND VX_TSAN)
  message(FATAL_ERROR "VX_SANITIZE and VX_TSAN cannot share a build: configure two build trees")
endif()
if(VX_SANITIZE)
  target_compile_options(vx_flags INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(vx_flags INTERFACE -fsanitize=address,undefined)
endif()
if(VX_TSAN)
  target_compile_options(vx_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vx_flags INTERFACE -fsanitize=thread)
endif()
# lld links the large test binaries several times faster than ld.bfd.
if(VX_FAST_LINKER)
  find_program(VX_LLD ld.lld)
  if(VX_LLD)
    target_link_options(vx_flags INTERFACE -fuse-ld=lld)
  endif()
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
# CTest runs each binary as shards rather than a process per case: every
# case already gets a fresh simulated machine from its fixture, and a
# process start under the sanitizers costs more than most cases. The shard
# count follows the binary's running time (VX_TEST_SECONDS_<name>, measured
# in the sanitizer build; tests/CMakeLists.txt lists them), so no shard
# runs much longer than VX_TEST_SHARD_SECONDS; a binary not measured yet
# gets VX_TEST_SHARDS. Longer shards start first (COST).
set(VX_TEST_SHARDS 2 CACHE STRING "CTest shards of a test binary whose running time is not listed")
set(VX_TEST_SHARD_SECONDS 20 CACHE STRING "Running time one CTest shard aims at")
function(vx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vx_test_support ${ARG_DEPS} GTest::gmock)
  set(shards ${VX_TEST_SHARDS})
  set(seconds 10)
  if(DEFINED VX_TEST_SECONDS_${name})
    set(seconds ${VX_TEST_SECONDS_${name}})
    math(EXPR shards "(${seconds} + ${VX_TEST_SHARD_SECONDS} - 1) / ${VX_TEST_SHARD_SECONDS}")
    if(shards LESS 1)
      set(shards 1)
    endif()
  endif()
  # A shard's limit; a binary whose single cases take minutes names its own.
  set(timeout 300)
  if(DEFINED VX_TEST_TIMEOUT_${name})
    set(timeout ${VX_TEST_TIMEOUT_${name}})
  endif()
  math(EXPR cost "${seconds} / ${shards} + 1")
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}/${i} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}/${i} PROPERTIES TIMEOUT ${timeout} COST ${cost}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# The envelope key of the service's API (AES-256: its 32 bytes are the key),
# shared by the programs and the development service. Another key is given
# at configure time: -DVX_ENVELOPE_KEY=<32 printable ASCII characters>.
set(VX_ENVELOPE_KEY "vx-dev-envelope-key-0123456789ab" CACHE STRING
  "Envelope key of the service's API: exactly 32 printable ASCII characters")
string(LENGTH "${VX_ENVELOPE_KEY}" vx_envelope_key_length)
if(NOT vx_envelope_key_length EQUAL 32 OR NOT "${VX_ENVELOPE_KEY}" MATCHES "^[ -~]+$")
  message(FATAL_ERROR "VX_ENVELOPE_KEY must be exactly 32 printable ASCII characters "
    "(it has ${vx_envelope_key_length} bytes)")
endif()
# Written as byte values, so that quotes and backslashes need no escaping.
string(HEX "${VX_ENVELOPE_KEY}" vx_envelope_key_hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " vx_envelope_key_bytes "${vx_envelope_key_hex}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/envelope_key_setting.h CONTENT
"// Generated from the build setting VX_ENVELOPE_KEY.
#pragma once

inline constexpr char kEnvelopeKeySetting[] = {${vx_envelope_key_bytes}0};
")
add_library(vx_envelope_key INTERFACE)
target_include_directories(vx_envelope_key INTERFACE ${CMAKE_BINARY_DIR}/generated)

# The service's HTTPS base URL the engine program talks to unless -server
# says otherwise; the control page's recharge and support links start with it.
set(VX_SERVICE_URL "https://service.invalid" CACHE STRING "The service's base URL")
# The passphrase of a hotspot started without one (the control page's
# demonstration shows it too).
set(VX_HOTSPOT_DEFAULT_PASS "40962751" CACHE STRING
  "Passphrase of a hotspot started without one: 8 to 63 printable ASCII characters")
