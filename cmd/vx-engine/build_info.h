// What the program says of its own build: its version and where it came
// from.
#pragma once

#include <string>
#include <string_view>

namespace vx::cmd {

struct BuildInfo {
  std::string version;             // "1.9.12"
  std::string commit;              // 40 lower-case hexadecimal characters
  std::string source_commit_time;  // RFC 3339 with a numeric zone offset
  std::string toolchain;           // the compiler's name: "gcc", "clang"
  std::string toolchain_version;   // "12.2.0"
};

// This program's: the version and the commit with its time as the build
// was configured, and the compiler that built this file.
const BuildInfo& ThisBuild();

// "version=V commit=C source_commit_time=T <toolchain>=<version>
// metadata=vx-app-build|version=V|commit=C|source_commit_time=T|<toolchain>=<version>"
// and a line feed.
std::string BuildInfoLine(const BuildInfo& info);

}  // namespace vx::cmd
