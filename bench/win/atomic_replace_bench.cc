// A write-through atomic replace through the Windows layer, beside the host
// doing the same steps directly on a folder of its own on the same disk: the
// simulated machine's own cost is the difference. The 173 KB size is the
// engine spool's at its cap of 500 typical events; an engine-event emit
// replaces it and its backup, so its yardstick is two host replaces of that
// size (read beside BM_EmitTypical/500).
#include <benchmark/benchmark.h>

#include <string>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "support/bench_machine.h"
#include "support/host_replace.h"

namespace {

constexpr const char* kFolder = "C:\\ProgramData\\bench";
constexpr const char* kTarget = "C:\\ProgramData\\bench\\state.json";
constexpr std::int64_t kSpoolBytes = 173 << 10;

void BM_HostAtomicReplace(benchmark::State& state) {
  vx::bench::HostFolder folder;
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    if (!vx::bench::HostAtomicReplace(folder.dir(), "state.json", data)) {
      state.SkipWithError("the host refused a step");
      return;
    }
  }
}
BENCHMARK(BM_HostAtomicReplace)->Arg(4 << 10)->Arg(kSpoolBytes)->Unit(benchmark::kMicrosecond);

void BM_LayerAtomicReplace(benchmark::State& state) {
  vx::bench::SimMachine machine;
  const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  if (vx::fs::MkdirAll(kFolder)) {
    state.SkipWithError("cannot make the folder");
    return;
  }
  for (auto _ : state) {
    if (vx::fs::WriteFileAtomic(kTarget, data)) {
      state.SkipWithError("the replace failed");
      return;
    }
  }
}
BENCHMARK(BM_LayerAtomicReplace)->Arg(4 << 10)->Arg(kSpoolBytes)->Unit(benchmark::kMicrosecond);

// What an engine-event emit asks of the disk: the spool and its backup.
void BM_HostSpoolReplaces(benchmark::State& state) {
  vx::bench::HostFolder folder;
  const std::string data(kSpoolBytes, 'x');
  for (auto _ : state) {
    if (!vx::bench::HostAtomicReplace(folder.dir(), "spool.json.bak", data) ||
        !vx::bench::HostAtomicReplace(folder.dir(), "spool.json", data)) {
      state.SkipWithError("the host refused a step");
      return;
    }
  }
}
BENCHMARK(BM_HostSpoolReplaces)->Unit(benchmark::kMicrosecond);

}  // namespace
