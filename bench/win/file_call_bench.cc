// What the file calls an engine-event emit makes around its two replaces
// cost one by one on the simulated machine: the look-ups and the securing
// of the spool, which move no data. Read beside BM_EmitTypical/500, which
// makes about a hundred such calls.
#include <benchmark/benchmark.h>

#include <string>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "support/bench_machine.h"
#include "win/files.h"
#include "win/handles.h"
#include "winprivate/secure_admin_system_path.h"

namespace {

namespace win = vx::win;

constexpr const char* kFolder = "C:\\ProgramData\\bench";
constexpr const char* kFile = "C:\\ProgramData\\bench\\state.json";
constexpr const char* kMissing = "C:\\ProgramData\\bench\\state.json.tmp-0123456789";

// A machine holding kFile; false when it could not be made.
bool MakeFile() {
  return !vx::fs::MkdirAll(kFolder) && !vx::fs::WriteFileAtomic(kFile, std::string(4096, 'x'));
}

void BM_FileAttributes(benchmark::State& state) {
  vx::bench::SimMachine machine;
  if (!MakeFile()) return state.SkipWithError("cannot make the file");
  const char* path = state.range(0) != 0 ? kFile : kMissing;
  for (auto _ : state) benchmark::DoNotOptimize(win::GetFileAttributesW(path));
}
// 1: an existing file; 0: a name not there (a temporary about to be made).
BENCHMARK(BM_FileAttributes)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_OpenClose(benchmark::State& state) {
  vx::bench::SimMachine machine;
  if (!MakeFile()) return state.SkipWithError("cannot make the file");
  for (auto _ : state) {
    auto h = win::CreateFileW(kFile, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING,
                              win::FILE_ATTRIBUTE_NORMAL);
    if (!h.ok()) return state.SkipWithError("the open failed");
    win::CloseHandle(h.value);
  }
}
BENCHMARK(BM_OpenClose)->Unit(benchmark::kMicrosecond);

// What the engine does to the spool, its folder and its temporaries before
// each replace: about a dozen calls, the list set as it already stands.
void BM_SecureAdminSystemPath(benchmark::State& state) {
  vx::bench::SimMachine machine;
  if (!MakeFile()) return state.SkipWithError("cannot make the file");
  for (auto _ : state) {
    if (vx::winprivate::SecureAdminSystemPath(kFile)) return state.SkipWithError("refused");
  }
}
BENCHMARK(BM_SecureAdminSystemPath)->Unit(benchmark::kMicrosecond);

}  // namespace
