// Journals as tests plant them: a valid record for each stage, and the
// store's file in the data folder of a fresh simulated machine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/time_format.h"
#include "modernhotspot/file_journal_store.h"
#include "modernhotspot/journal_codec.h"
#include "modernhotspot/journal_rules.h"
#include "support/data_folder.h"
#include "support/sim_machine.h"

namespace vx::modernhotspot::testing {

inline constexpr const char* kAttempt = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kTunGuid = "{6F1D2C3B-0000-4000-8000-00000000A001}";
inline constexpr const char* kWiFiGuid = "{6F1D2C3B-0000-4000-8000-00000000B002}";
inline const std::string kJournalPath =
    std::string(vx::testing::kDataFolder) + "\\modern-hotspot-v2.json";

inline WallTime T(const char* rfc3339) { return *ParseRfc3339(rfc3339); }

inline RoutePin SamplePin(const char* ip = "192.0.2.10") {
  return RoutePin{.ip = ip,
                  .interface_guid = "{9a8b7c6d-0000-4000-8000-0000000000e1}",
                  .interface_luid = 1688849860263936,
                  .interface_index = 12,
                  .gateway = "192.0.2.1"};
}

inline bool PreTun(const Stage& stage) {
  return stage == kStagePinsPrepared || stage == kStagePinsActive;
}

// A valid record at `stage`: pins only before the profile is resolved,
// the whole identity and the SSID hash from then on.
inline Journal JournalAt(const Stage& stage, uint64_t generation = 7) {
  Journal j;
  j.generation = generation;
  j.attempt_id = kAttempt;
  j.stage = stage;
  j.owned.pins = {SamplePin()};
  j.created_at = T("2025-03-01T10:00:00.5Z");
  j.updated_at = T("2025-03-01T10:00:01Z");
  if (!PreTun(stage)) {
    j.owned.tun_adapter_guid = kTunGuid;
    j.owned.public_profile_guid = kTunGuid;
    j.owned.wifi_adapter_guid = kWiFiGuid;
    j.ssid_sha256 = HashSSID("vx-hotspot");
  }
  return j;
}

class JournalStoreTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    auto store = NewFileJournalStore(kJournalPath);
    ASSERT_TRUE(store.ok()) << store.error().text();
    store_ = *store;
  }
  void Plant(const Journal& j) { vx::testing::WriteRaw(kJournalPath, EncodeJournal(j)); }
  void PlantText(std::string_view text) { vx::testing::WriteRaw(kJournalPath, text); }
  std::optional<std::string> FileBytes() { return vx::testing::ReadFileIfAny(kJournalPath); }

  std::shared_ptr<FileJournalStore> store_;
};

}  // namespace vx::modernhotspot::testing
