// Tests start real child processes of their own binary: `main` runs a
// registered child entry when asked, before GoogleTest sees the arguments.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::testing {

using ChildEntry = std::function<int(const std::vector<std::string>& args)>;

// Registers `entry` under `name`; a static registrar does it at start-up.
bool RegisterChild(const std::string& name, ChildEntry entry);

// Runs the entry named by "--vx-test-child=<name>" in argv[1], if present.
std::optional<int> RunChildIfAsked(int argc, char** argv);

// A program role served before everything else, as the program's own main
// would (the native helpers): given the arguments, an exit code when it
// handled them. Registered by a static registrar of the test binary.
using FirstDispatcher = std::function<std::optional<int>(int argc, char** argv)>;
bool RegisterFirstDispatcher(FirstDispatcher dispatcher);
std::optional<int> RunFirstDispatchers(int argc, char** argv);

// What RunChild returns when there is no exit code to give.
inline constexpr int kChildNotStarted = -1000;  // or it could not be waited for
inline constexpr int kChildTimedOut = -1001;    // killed at its deadline

// Generous: a child that needs longer is stuck.
inline constexpr std::chrono::milliseconds kChildDeadline{60'000};

// Starts this binary as child `name` with `args`, inheriting the
// environment; waits and returns its exit code (or -signal). A child still
// running after `deadline` is killed: kChildTimedOut.
int RunChild(const std::string& name, const std::vector<std::string>& args = {},
             std::chrono::milliseconds deadline = kChildDeadline);

// A child started without waiting for it, for tests that kill it midway
// (a crash at a chosen point). Killed and reaped when it goes out of scope.
class RunningChild {
 public:
  // Starts this binary as child `name` with `args`; started() says whether
  // it ran.
  // With `capture_output`, its standard output comes to ReadLine instead of
  // this process's own; with `give_input`, its standard input comes from
  // WriteLine (and ends with this value).
  RunningChild(const std::string& name, const std::vector<std::string>& args = {},
               bool capture_output = false, bool give_input = false);
  ~RunningChild();
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // The next line it printed, without the line feed (captured output only);
  // nullopt when its output ends or `timeout` passes first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = kChildDeadline);
  // Writes `line` and a line feed to its standard input (given input
  // only); false once it has gone.
  bool WriteLine(std::string_view line);
  // Kills it at once (SIGKILL) and reaps it; -SIGKILL, or its exit code
  // when it had ended already.
  int Kill();
  // Waits for its end: its exit code (or -signal); killed at `deadline`:
  // kChildTimedOut.
  int Wait(std::chrono::milliseconds deadline = kChildDeadline);

 private:
  int pid_ = -1;
  std::optional<int> result_;
  int out_ = -1;
  int in_ = -1;
  std::string pending_;
};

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
