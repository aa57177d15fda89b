/*
 * Collects commit, commit time and compiler version at compile time and prints them as one line.
 * The line carries the values twice: as separate fields, and joined with "|" inside the last one.
 */
#include "vx-setup/build_info.h"

#include "base/strcat.h"

#ifndef VX_SOURCE_COMMIT
// The build may define this as a quoted string literal; the fallback keeps the line's field count
// the same.
#define VX_SOURCE_COMMIT "unknown"
#endif
#ifndef VX_SOURCE_COMMIT_TIME
#define VX_SOURCE_COMMIT_TIME "unknown"
#endif

namespace vx::setup {

BuildInfo ThisBuild() {
#if defined(__clang__)
  std::string toolchain = "clang_version=" __clang_version__;
#elif defined(__GNUC__)
  std::string toolchain = "gcc_version=" __VERSION__;
#else
  std::string toolchain = "compiler_version=unknown";
#endif
  // A version text may hold blanks ("14.0.6 (Debian ...)"); the line's
  // fields are split at blanks.
  for (char& c : toolchain) {
    if (c == ' ') c = '_';
  }
  return {.commit = VX_SOURCE_COMMIT,
          .source_commit_time = VX_SOURCE_COMMIT_TIME,
          .toolchain = std::move(toolchain)};
}

// Commit and time are inserted as given, so they must hold no blanks for the line to split into
// six fields.
std::string BuildInfoLine(const BuildInfo& b) {
  return StrCat("app_version=", kDisplayVersion, " display_version=", kDisplayVersion,
                " commit=", b.commit, " source_commit_time=", b.source_commit_time, " ",
                b.toolchain, " metadata=vx-setup-build|appVersion=", kDisplayVersion,
                "|DisplayVersion=", kDisplayVersion, "|commit=", b.commit,
                "|source_commit_time=", b.source_commit_time, "|", b.toolchain, "\n");
}

}  // namespace vx::setup
