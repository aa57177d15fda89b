// The data folder of the simulated machine as the journal tests plant and
// read it, and one sound record of each router journal and of the
// engine's TUN journal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/strcat.h"
#include "support/data_folder.h"
#include "support/sim_machine.h"
#include "win/environment.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/sim/core/testing.h"
#include "winnet/journals/bypass_journal.h"
#include "winnet/journals/gateway_router_journal.h"
#include "winnet/journals/tun_adapter_journal.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::winnet::testing {

using vx::testing::DataFolderNames;
using vx::testing::kDataFolder;
using vx::testing::ReadFileIfAny;
using vx::testing::WriteRaw;

inline constexpr const char* kBypassPath =
    "C:\\ProgramData\\VivuZaruvuVeDa\\bypass-router-state.json";
inline constexpr const char* kGatewayPath =
    "C:\\ProgramData\\VivuZaruvuVeDa\\gateway-router-state.json";
inline constexpr const char* kModernPath =
    "C:\\ProgramData\\VivuZaruvuVeDa\\modern-hotspot-v2.json";
inline constexpr const char* kTunAdapterPath =
    "C:\\ProgramData\\VivuZaruvuVeDa\\tun-adapter-state.json";

inline constexpr const char* kHotspotGuid = "{11111111-2222-3333-4444-555555555555}";
inline constexpr const char* kTunGuid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
inline constexpr const char* kOtherTunGuid = "{00000000-1111-2222-3333-444444444444}";
inline constexpr const char* kPhysicalGuid = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
inline constexpr const char* kAttempt = "0123456789abcdef0123456789abcdef";
inline constexpr std::uint64_t kGeneration = 1700000000123456789;

// 2026-12-15T19:14:44.5Z
inline std::chrono::system_clock::time_point SampleTime() {
  using namespace std::chrono;
  return sys_days(year(2026) / 12 / 15) + hours(19) + minutes(14) + seconds(44) + milliseconds(500);
}

inline BypassJournal SampleBypass() {
  return {.version = 5,
          .stage = "prepared",
          .ip_enable_router_old = 1,
          .hotspot_if_index = 12,
          .tun_if_index = 34,
          .hotspot_guid = kHotspotGuid,
          .tun_guid = kTunGuid,
          .cleanup_generation = kGeneration,
          .cleanup_attempt_id = kAttempt,
          .hotspot_forward_old = false,
          .tun_forward_old = true,
          .tun_metric_old = 25,
          .tun_automatic_metric_old = true,
          .created_at = SampleTime()};
}

inline GatewayRouterJournal SampleGateway() {
  return {.version = 2,
          .stage = "prepared",
          .physical_if_index = 7,
          .physical_guid = kPhysicalGuid,
          .tun_if_index = 34,
          .tun_guid = kTunGuid,
          .cleanup_generation = kGeneration,
          .cleanup_attempt_id = kAttempt,
          .physical_forward_old = true,
          .tun_forward_old = false,
          .tun_metric_old = 5,
          .tun_automatic_old = true,
          .ip_enable_router_present = true,
          .ip_enable_router_old = 0,
          .created_at = SampleTime()};
}

// The engine's journal for the adapter `guid`, of another attempt than the
// router samples.
inline TunAdapterJournal SampleTunAdapter(std::string_view guid = kTunGuid) {
  return {.version = 1,
          .tun_guid = std::string(guid),
          .cleanup_generation = kGeneration + 1,
          .cleanup_attempt_id = "99999999aaaaaaaabbbbbbbbcccccccc",
          .created_at = SampleTime()};
}

// A journal another run left: private like every journal written, so a
// create's protection of the data folder keeps it readable (a planted file
// that only inherited would lose its list there).
inline void WritePrivateRaw(std::string_view path, std::string_view bytes) {
  WriteRaw(path, bytes);
  ASSERT_FALSE(winprivate::SecureAdminSystemPath(path));
}

// Sets ProgramData (nullptr: unset) for this process and its children.
inline void SetProgramData(const char* value) { vx::testing::SetEnvironment("ProgramData", value); }

class JournalTest : public vx::testing::SimMachineTest {};

}  // namespace vx::winnet::testing
