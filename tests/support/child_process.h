// Tests start real child processes of their own binary: `main` runs a
// registered child entry when asked, before GoogleTest sees the arguments.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vx::testing {

using ChildEntry = std::function<int(const std::vector<std::string>& args)>;

// Registers `entry` under `name`; a static registrar does it at start-up.
bool RegisterChild(const std::string& name, ChildEntry entry);

// Runs the entry named by "--vx-test-child=<name>" in argv[1], if present.
std::optional<int> RunChildIfAsked(int argc, char** argv);

// Starts this binary as child `name` with `args`, inheriting the
// environment; waits and returns its exit code (or -signal, or -1000 when
// it could not be started).
int RunChild(const std::string& name, const std::vector<std::string>& args = {});

}  // namespace vx::testing

#define VX_TEST_CHILD_CAT2(a, b) a##b
#define VX_TEST_CHILD_CAT(a, b) VX_TEST_CHILD_CAT2(a, b)
// VX_TEST_CHILD(name) { ...; return exit_code; }   (args: the extra arguments)
#define VX_TEST_CHILD(name)                                                       \
  static int VX_TEST_CHILD_CAT(vx_child_, name)(const std::vector<std::string>&); \
  static const bool VX_TEST_CHILD_CAT(vx_child_reg_, name) =                      \
      ::vx::testing::RegisterChild(#name, &VX_TEST_CHILD_CAT(vx_child_, name));   \
  static int VX_TEST_CHILD_CAT(vx_child_,                                         \
                               name)([[maybe_unused]] const std::vector<std::string>& args)
