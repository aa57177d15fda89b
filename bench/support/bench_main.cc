// The benchmarks' main. A native helper command line (the TUN cleanup a
// connect starts in a child of this binary) is served first, as the engine
// program serves it.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "winnet/helpers/native_helper.h"

int main(int argc, char** argv) {
  auto helper = vx::winnet::RunNativeHelper({argv + 1, argv + argc});
  // At once, without static destruction: a work that overran its limit may
  // still be running.
  if (helper.handled) std::_Exit(helper.exit_code);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
