// Links into test binaries whose tests start native helper children: they
// serve a helper command line first, as the program does.
#include <cstdlib>

#include "support/child_process.h"
#include "winnet/helpers/native_helper.h"

namespace {

const bool registered =
    vx::testing::RegisterFirstDispatcher([](int argc, char** argv) -> std::optional<int> {
      auto helper = vx::winnet::RunNativeHelper({argv + 1, argv + argc});
      // At once, without static destruction: a work that overran its limit
      // may still be running.
      if (helper.handled) std::_Exit(helper.exit_code);
      return std::nullopt;
    });

}  // namespace
