// The provenance line: five fields, the metadata token repeating the
// first four, and this build's own values in their forms.
#include "vx-engine/build_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace vx::cmd {
namespace {

TEST(BuildInfoTest, TheLineNamesTheBuildTwice) {
  const BuildInfo info{.version = "1.9.12",
                       .commit = std::string(40, 'a'),
                       .source_commit_time = "2025-01-02T03:04:05+08:00",
                       .toolchain = "gcc",
                       .toolchain_version = "12.2.0"};
  const std::string a(40, 'a');
  EXPECT_EQ(BuildInfoLine(info), "version=1.9.12 commit=" + a +
                                     " source_commit_time=2025-01-02T03:04:05+08:00 gcc=12.2.0 "
                                     "metadata=vx-app-build|version=1.9.12|commit=" +
                                     a +
                                     "|source_commit_time=2025-01-02T03:04:05+08:00|gcc=12.2.0\n");
}

// Whether `text` has the shape of `pattern`: '9' a digit, 'x' a lower-case
// hexadecimal digit, '*' one or more digits, anything else itself.
bool Shaped(std::string_view text, std::string_view pattern) {
  size_t t = 0;
  for (char p : pattern) {
    auto digit = [&] {
      return t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]));
    };
    if (p == '*') {
      if (!digit()) return false;
      while (digit()) ++t;
    } else if (p == '9') {
      if (!digit()) return false;
      ++t;
    } else if (p == 'x') {
      if (t >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[t])) ||
          std::isupper(static_cast<unsigned char>(text[t]))) {
        return false;
      }
      ++t;
    } else {
      if (t >= text.size() || text[t] != p) return false;
      ++t;
    }
  }
  return t == text.size();
}

TEST(BuildInfoTest, ThisBuildCarriesACommitItsTimeAndItsCompiler) {
  const BuildInfo& b = ThisBuild();
  EXPECT_EQ(b.version, "1.9.12");
  EXPECT_TRUE(Shaped(b.commit, std::string(40, 'x'))) << b.commit;
  const std::string& t = b.source_commit_time;
  EXPECT_TRUE(Shaped(t, "9999-99-99T99:99:99+99:99") || Shaped(t, "9999-99-99T99:99:99-99:99"))
      << t;
  EXPECT_TRUE(b.toolchain == "gcc" || b.toolchain == "clang") << b.toolchain;
  EXPECT_TRUE(Shaped(b.toolchain_version, "*.*.*")) << b.toolchain_version;
}

}  // namespace
}  // namespace vx::cmd
