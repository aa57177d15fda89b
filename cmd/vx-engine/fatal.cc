/*
 * Writes one tagged line to stderr, after flushing stdout, and ends the process with status 1,
 * skipping static destructors.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vx-engine/entry.h"

namespace vx::cmd {

void Fatal(std::string_view message) {
  const std::string line = "[vx-engine] FATAL " + std::string(message) + "\n";
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace vx::cmd
