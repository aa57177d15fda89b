// The legacy hotspot's ownership journal "runtime-ownership.json": how far
// one legacy attempt has got in taking over the hosted network and,
// optionally, Internet Connection Sharing, written before each step. Only
// what it proves is undone after a crash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/journal_file.h"
#include "base/journal_json.h"
#include "base/result.h"

namespace vx::winnet {

inline constexpr std::string_view kRuntimeOwnershipFileName = "runtime-ownership.json";
inline constexpr int kRuntimeOwnershipVersion = 1;
inline constexpr std::string_view kRuntimeOwnershipProduct = "VivuZaruvuVeDa/runtime-v1";

// Stages, in the only order they are reached; the last two only with
// sharing.
inline constexpr std::string_view kOwnershipPrepared = "prepared";
inline constexpr std::string_view kOwnershipHotspotStarting = "hotspot_starting";
inline constexpr std::string_view kOwnershipHotspotOwned = "hotspot_owned";
inline constexpr std::string_view kOwnershipIcsStarting = "ics_starting";
inline constexpr std::string_view kOwnershipIcsOwned = "ics_owned";

// Error codes.
inline constexpr std::string_view kOwnershipJournalInvalid = "runtime_ownership_invalid";
inline constexpr std::string_view kOwnershipJournalExists = "runtime_ownership_exists";
inline constexpr std::string_view kOwnershipJournalCorrupt = "runtime_ownership_corrupt";

// In the file's key order; "hotspot_if_index" is left out when 0, the
// GUIDs when empty. Unknown keys are read past.
struct RuntimeOwnershipJournal {
  int version = 0;
  std::string product;
  std::string stage;
  std::string ssid;
  bool use_ics = false;
  std::uint32_t hotspot_if_index = 0;
  std::string public_guid;   // the TUN adapter's, given to sharing as public
  std::string private_guid;  // the hosted network adapter's
  JournalTime created_at;
  friend bool operator==(const RuntimeOwnershipJournal&, const RuntimeOwnershipJournal&) = default;
};

std::string EncodeRuntimeOwnershipJournal(const RuntimeOwnershipJournal& journal);
Result<RuntimeOwnershipJournal> DecodeRuntimeOwnershipJournal(std::string_view text);
// The common rules, then the stage's; the first that fails names itself.
Error ValidateRuntimeOwnershipJournal(const RuntimeOwnershipJournal& journal);

// Not blank after trimming white space, at most 32 bytes.
bool ValidRuntimeSSID(std::string_view ssid);

// The journal's life cycle (base/journal_file.h): "ProgramData 未设置",
// "runtime ownership journal 已存在", "runtime ownership journal 损坏:
// <decoder>", "删除 runtime ownership journal: <cause>"; temporary files
// "runtime-ownership.tmp-" and random digits. Written private: the data
// folder and each temporary file get the private list.
const Journal<RuntimeOwnershipJournal>& RuntimeOwnershipJournalFile();

using LoadedRuntimeOwnershipJournal = LoadedJournal<RuntimeOwnershipJournal>;
inline LoadedRuntimeOwnershipJournal LoadRuntimeOwnershipJournal() {
  return RuntimeOwnershipJournalFile().Load();
}
inline Result<std::string> RuntimeOwnershipJournalPath() {
  return RuntimeOwnershipJournalFile().Path();
}

}  // namespace vx::winnet
