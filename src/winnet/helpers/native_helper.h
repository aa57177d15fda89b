// The child side of the native helpers: the program's first act.
//
//   int main(int argc, char** argv) {
//     auto helper = vx::winnet::RunNativeHelper({argv + 1, argv + argc});
//     if (helper.handled) std::_Exit(helper.exit_code);
//     ...
//
// When handled, the process must end at once with the exit code (no
// static destruction: a work that overran its limit may still be running).
#pragma once

#include <string>
#include <vector>

namespace vx::winnet {

struct NativeHelperExit {
  bool handled = false;
  int exit_code = 0;
};

// `args`: the program's arguments without its path. Not handled (and
// nothing done) unless the first one is exactly a helper argument; then
// the helper's request is checked, its work run under its time limit, its
// reply printed as one line on standard output, and its exit code given:
// 0 done, 2 request refused, 3 failed, 4 timed out.
NativeHelperExit RunNativeHelper(const std::vector<std::string>& args);

}  // namespace vx::winnet
