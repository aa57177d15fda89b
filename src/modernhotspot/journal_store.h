// The attempt's crash journal as the backend sees it: the record, and the
// store that keeps it. Each stage is journaled before the backend acts on
// it, so a later process can finish what a dead one left.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "modernhotspot/enums.h"
#include "modernhotspot/records.h"

namespace vx::modernhotspot {

inline constexpr int64_t kJournalVersion = 2;
inline constexpr std::string_view kJournalProduct = "VivuZaruvuVeDa/modern-hotspot";
inline constexpr std::string_view kJournalBackend = "windows_mobile_hotspot";

using WallTime = std::chrono::system_clock::time_point;

// What an attempt owns. The three identities stay empty until the profile
// is resolved.
struct OwnedArtifacts {
  std::string tun_adapter_guid;
  std::string public_profile_guid;
  std::string wifi_adapter_guid;
  std::vector<RoutePin> pins;

  friend bool operator==(const OwnedArtifacts&, const OwnedArtifacts&) = default;
};

struct Journal {
  int64_t version = kJournalVersion;
  std::string product = std::string(kJournalProduct);
  std::string backend = std::string(kJournalBackend);
  uint64_t generation = 0;
  // 32 hexadecimal digits.
  std::string attempt_id;
  Stage stage;
  OwnedArtifacts owned;
  // SHA-256 of the SSID as 64 lower-case hexadecimal digits, from profile
  // resolution on; the SSID itself and the passphrase are never kept.
  std::string ssid_sha256;
  // UTC; nothing stands for the zero time.
  std::optional<WallTime> created_at;
  std::optional<WallTime> updated_at;

  friend bool operator==(const Journal&, const Journal&) = default;
};

class JournalStore {
 public:
  virtual ~JournalStore() = default;
  // Writes a new journal; refuses when one is there.
  virtual Error Create(const Journal& journal) = 0;
  // Removes the journal only when it holds `generation` at "stopped"; no
  // journal is success.
  virtual Error DeleteStopped(uint64_t generation) = 0;
  // Nothing and no error when there is no journal.
  virtual Result<std::optional<Journal>> Load() = 0;
  // Records the owned identity and the SSID hash, moving "pins_active" to
  // "profile_resolved"; the pins must be the journal's pin set.
  virtual Result<Journal> ResolveProfile(uint64_t generation, const OwnedArtifacts& owned,
                                         const std::string& ssid_sha256, WallTime now) = 0;
  // Moves the journal of `generation` to `stage`; the stage it has already
  // is no change.
  virtual Result<Journal> Transition(uint64_t generation, const Stage& stage, WallTime now) = 0;
  // Removes the journal whatever it holds (the hotspot controller's reset,
  // through Backend::ResetJournal); no journal is success.
  virtual Error ForceDelete() = 0;
};

}  // namespace vx::modernhotspot
