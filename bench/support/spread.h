// What the paired benchmarks report of a figure taken once per pair: its
// min, median and max as counters, and the machine's load average (the
// machine is shared: figures are taken under whatever load it has).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace vx::bench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Sets `name`_min, `name`_med and `name`_max; nothing for no values.
inline void ReportSpread(benchmark::State& state, const std::string& name,
                         const std::vector<double>& v) {
  if (v.empty()) return;
  state.counters[name + "_min"] = *std::min_element(v.begin(), v.end());
  state.counters[name + "_med"] = Median(v);
  state.counters[name + "_max"] = *std::max_element(v.begin(), v.end());
}

// The 1, 5 and 15 minute load averages.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace vx::bench
