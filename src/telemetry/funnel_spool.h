// The funnel spool: funnel records not yet acknowledged, kept in
// "funnel-spool.json" beside the engine spool.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vx::telemetry {

struct FunnelState;

inline constexpr const char* kFunnelSpoolFileName = "funnel-spool.json";

// "funnel-spool.json" in the folder of the engine spool; "" for none.
std::string DefaultFunnelSpoolPath(std::string_view engine_spool_path);

// Fills the funnel queue and spool list from the funnel spool file and
// returns how many records were loaded. Never fails.
size_t LoadFunnelSpool(FunnelState& funnel);

}  // namespace vx::telemetry
