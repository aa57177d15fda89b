// The engine program. Its run modes arrive with the subsystems they drive;
// today it serves the native helpers and answers the version flag.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "winnet/helpers/native_helper.h"

int main(int argc, char** argv) {
  // First of all, before flags or a console: a native helper command line
  // is served and ends the process at once (a work that overran its limit
  // may still be running, so no static destruction).
  auto helper = vx::winnet::RunNativeHelper({argv + 1, argv + argc});
  if (helper.handled) std::_Exit(helper.exit_code);

  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-v" || a == "--v") {
      std::printf("%s\n", VX_VERSION);
      return 0;
    }
  }
  std::fprintf(stderr, "[vx-engine] no run mode is available yet; try -v\n");
  return 2;
}
