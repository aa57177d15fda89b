// The installer's provenance line ("-v-build").
#pragma once

#include <string>
#include <string_view>

namespace vx::setup {

// The version the installer installs and reports.
inline constexpr std::string_view kDisplayVersion = "1.9.12";

struct BuildInfo {
  std::string commit;
  std::string source_commit_time;
  // The toolchain's field: "gcc_version=12.2.0".
  std::string toolchain;
};

// This build's.
BuildInfo ThisBuild();

// Six fields joined by single spaces, ended by a line feed.
std::string BuildInfoLine(const BuildInfo& build);

}  // namespace vx::setup
