// Checks a harness makes beyond "no crash": a failed one says what failed
// and traps, so the fuzzer keeps the input.
#pragma once

#include <cstdio>
#include <string>

namespace vx::fuzz {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

}  // namespace vx::fuzz

#define FUZZ_CHECK(cond)                                           \
  do {                                                             \
    if (!(cond)) ::vx::fuzz::Fail(std::string("check: ") + #cond); \
  } while (0)
