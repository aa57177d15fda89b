// One device hash is computed per client observation of the hotspot.
#include <benchmark/benchmark.h>

#include <string>

#include "devicefunnel/hasher.h"

namespace {

void BM_HashMAC(benchmark::State& state) {
  auto hasher = vx::devicefunnel::Hasher::New(std::string(32, 's'));
  for (auto _ : state) {
    auto hash = (*hasher)->HashMAC("02:1a:2b:3c:4d:5e");
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_HashMAC);

}  // namespace
