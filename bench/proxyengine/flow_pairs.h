// Pairs of runs for the relay and load benchmarks: the same flows moved
// once through the engine (an application's sockets on the simulated
// machine, the TUN, one member of the selector) and once on the host
// through the member's own peer reached directly, the two in one
// iteration, their order alternated. Every byte is checked (pattern_flows.h).
// Each side is timed from when the pattern service has accepted all its
// flows (waited for up to a second), so neither pays for the other's
// connection set-up.
//
// Reported per pair and summed up as min / median / max over the pairs:
// the engine's throughput over the peer's, and for the shadowsocks member
// its CPU per byte over ss-local's. The engine's CPU is this process's in
// the engine's run less this process's in the peer's run (the driver and
// the service, in this process, do the same work in both). Also ss-server's
// CPU per byte serving the engine over serving ss-local: the server is one
// thread that both sides wait on, so what it spends caps either. With
// `memory`, also the engine's resident memory per idle and per busy flow,
// and what threads, descriptors and memory were left after the flows
// closed. The machine's load average is in the label: figures are taken
// on a shared machine.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace vx::proxyengine::bench {

enum class Member { kDirect, kSocks, kHttp, kShadowsocks };

struct PairSpec {
  Member member = Member::kDirect;
  int flows = 1;
  std::uint64_t up = 0;    // bytes, all flows together
  std::uint64_t down = 0;  // bytes, all flows together
  bool memory = false;
};

void RunPairs(benchmark::State& state, const PairSpec& spec);

}  // namespace vx::proxyengine::bench
