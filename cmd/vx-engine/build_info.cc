/*
 * Gathers the version, commit and compiler into one record and formats it as a line that carries
 * the same facts twice, once spaced and once behind a metadata marker.
 */
#include "vx-engine/build_info.h"

#include "base/strcat.h"

namespace vx::cmd {
namespace {

// Two steps are needed because # does not expand its argument: with __GNUC__ as 12, VX_TEXT gives
// "12", where VX_TEXT_OF alone would give "__GNUC__".
#define VX_TEXT_OF(x) #x
#define VX_TEXT(x) VX_TEXT_OF(x)

#if defined(__clang__)
// Clang usually defines __GNUC__ too, so its test must come before GCC's.
constexpr std::string_view kToolchain = "clang";
constexpr std::string_view kToolchainVersion =
    VX_TEXT(__clang_major__) "." VX_TEXT(__clang_minor__) "." VX_TEXT(__clang_patchlevel__);
#elif defined(__GNUC__)
constexpr std::string_view kToolchain = "gcc";
constexpr std::string_view kToolchainVersion =
    VX_TEXT(__GNUC__) "." VX_TEXT(__GNUC_MINOR__) "." VX_TEXT(__GNUC_PATCHLEVEL__);
#else
constexpr std::string_view kToolchain = "cxx";
constexpr std::string_view kToolchainVersion = "unknown";
#endif

}  // namespace

const BuildInfo& ThisBuild() {
  static const BuildInfo info{.version = VX_VERSION,
                              .commit = VX_BUILD_COMMIT,
                              .source_commit_time = VX_SOURCE_COMMIT_TIME,
                              .toolchain = std::string(kToolchain),
                              .toolchain_version = std::string(kToolchainVersion)};
  return info;
}

std::string BuildInfoLine(const BuildInfo& info) {
  const std::string toolchain = StrCat(info.toolchain, "=", info.toolchain_version);
  return StrCat("version=", info.version, " commit=", info.commit,
                " source_commit_time=", info.source_commit_time, " ", toolchain,
                " metadata=vx-app-build|version=", info.version, "|commit=", info.commit,
                "|source_commit_time=", info.source_commit_time, "|", toolchain, "\n");
}

}  // namespace vx::cmd
