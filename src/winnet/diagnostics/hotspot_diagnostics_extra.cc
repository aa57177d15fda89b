// The hotspot diagnostics' bounded field map. Dropping the last driver,
// then the last adapter, then the optional parts together, serialising
// again after each drop, keeps the longest leading lists that fit; they
// are found here from the items' sizes in one pass.
#include <algorithm>

#include "winnet/diagnostics/bounded_json.h"
#include "winnet/diagnostics/hotspot_diagnostics.h"

namespace vx::winnet {
namespace {

std::size_t Size(const DiagnosticSnapshot& s) {
  return CompactJson(DiagnosticSnapshotJson(s)).size();
}

}  // namespace

nlohmann::json DiagnosticSnapshot::Extra() const {
  DiagnosticSnapshot s = *this;
  s.original_adapter_count = std::max(s.original_adapter_count, static_cast<int>(adapters.size()));
  s.original_driver_count = std::max(s.original_driver_count, static_cast<int>(drivers.size()));
  s.truncated = s.truncated || static_cast<int>(adapters.size()) < s.original_adapter_count ||
                static_cast<int>(drivers.size()) < s.original_driver_count;
  std::string text = CompactJson(DiagnosticSnapshotJson(s));
  if (text.size() <= kHotspotDiagnosticsMaxBytes) return GenericMap(text);

  s.truncated = true;
  nlohmann::ordered_json full = DiagnosticSnapshotJson(s);
  std::vector<std::size_t> driver_bytes =
      full.contains("drivers") ? ItemBytes(full["drivers"]) : std::vector<std::size_t>{};
  std::vector<std::size_t> adapter_bytes =
      full.contains("adapters") ? ItemBytes(full["adapters"]) : std::vector<std::size_t>{};
  std::vector<DriverProfile> all_drivers = std::move(s.drivers);
  s.drivers.clear();
  std::vector<AdapterProfile> all_adapters = std::move(s.adapters);
  s.adapters.clear();
  std::size_t bare = Size(s);
  std::size_t with_adapters = bare + ListBytes("adapters", adapter_bytes, all_adapters.size());
  std::size_t keep_drivers = 0;
  std::size_t keep_adapters = all_adapters.size();
  if (with_adapters <= kHotspotDiagnosticsMaxBytes) {
    keep_drivers =
        LeadingItemsWithin("drivers", driver_bytes, kHotspotDiagnosticsMaxBytes - with_adapters);
  } else {
    keep_adapters =
        bare <= kHotspotDiagnosticsMaxBytes
            ? LeadingItemsWithin("adapters", adapter_bytes, kHotspotDiagnosticsMaxBytes - bare)
            : 0;
  }
  s.drivers.assign(all_drivers.begin(),
                   all_drivers.begin() + static_cast<std::ptrdiff_t>(keep_drivers));
  s.adapters.assign(all_adapters.begin(),
                    all_adapters.begin() + static_cast<std::ptrdiff_t>(keep_adapters));
  text = CompactJson(DiagnosticSnapshotJson(s));
  // The sums are exact; should they ever not be, the rule still holds.
  while (text.size() > kHotspotDiagnosticsMaxBytes && (!s.drivers.empty() || !s.adapters.empty())) {
    if (!s.drivers.empty()) {
      s.drivers.pop_back();
    } else {
      s.adapters.pop_back();
    }
    text = CompactJson(DiagnosticSnapshotJson(s));
  }
  if (text.size() > kHotspotDiagnosticsMaxBytes) {
    s.system.reset();
    s.wlan.reset();
    s.commands.reset();
    s.matching.reset();
    s.residue.reset();
    s.runtime_conflict.reset();
    // Past this only the caller's phase, timing and mask are left: they
    // go as they are.
    text = CompactJson(DiagnosticSnapshotJson(s));
  }
  return GenericMap(text);
}

}  // namespace vx::winnet
