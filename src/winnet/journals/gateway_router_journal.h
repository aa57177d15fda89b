// The gateway router's crash journal "gateway-router-state.json": the
// values the router changed and the identity of both adapters, written
// before the first change and, after a complete undo, kept as the TUN
// cleanup authority until the TUN is gone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/journal_file.h"
#include "base/journal_json.h"
#include "base/result.h"
#include "winnet/tun/tun_cleanup_authority.h"

namespace vx::winnet {

inline constexpr std::string_view kGatewayRouterJournalFileName = "gateway-router-state.json";
// The version this program writes; 1 is still read.
inline constexpr int kGatewayRouterJournalVersion = 2;
inline constexpr std::string_view kGatewayStagePrepared = "prepared";
inline constexpr std::string_view kGatewayStageTunCleanupPending = "tun_cleanup_pending";

inline constexpr std::string_view kGatewayJournalInvalid = "gateway_journal_invalid";
inline constexpr std::string_view kGatewayJournalCorrupt = "gateway_journal_corrupt";
inline constexpr std::string_view kGatewayJournalExists = "gateway_journal_exists";

// Fields in the file's key order; absent keys read as zero values.
struct GatewayRouterJournal {
  int version = 0;
  std::string stage;
  std::uint32_t physical_if_index = 0;
  std::string physical_guid;  // as Windows names the adapter, in braces
  std::uint32_t tun_if_index = 0;
  std::string tun_guid;
  std::uint64_t cleanup_generation = 0;  // left out of the file when 0
  std::string cleanup_attempt_id;        // left out of the file when empty
  bool physical_forward_old = false;
  bool tun_forward_old = false;
  std::uint32_t tun_metric_old = 0;
  bool tun_automatic_old = false;
  bool ip_enable_router_present = false;
  std::uint32_t ip_enable_router_old = 0;  // 0 when it was absent
  JournalTime created_at;                  // UTC; unset is the zero time

  // Source "gateway" and the journal's cleanup identity.
  TunCleanupAuthority CleanupAuthority() const;
  friend bool operator==(const GatewayRouterJournal&, const GatewayRouterJournal&) = default;
};

std::string EncodeGatewayRouterJournal(const GatewayRouterJournal& journal);
Result<GatewayRouterJournal> DecodeGatewayRouterJournal(std::string_view text);

// "gateway router journal is invalid" unless the record is one this
// program may act on.
Error ValidateGatewayRouterJournal(const GatewayRouterJournal& journal);

// The journal's life cycle (base/journal_file.h): its path in the data
// folder ("ProgramData is not set" when the variable is blank); create only
// when none is there ("gateway router journal already exists"); replace;
// load ("gateway router journal is corrupt: <decoder>" for a file that is
// not a journal, "gateway router journal is invalid" for one that is not
// valid); remove (one already gone counts as removed). Written private: the
// data folder and each temporary file get the private list.
const Journal<GatewayRouterJournal>& GatewayRouterJournalFile();

using LoadedGatewayRouterJournal = LoadedJournal<GatewayRouterJournal>;

inline Result<std::string> GatewayRouterJournalPath() { return GatewayRouterJournalFile().Path(); }
inline Error CreateGatewayRouterJournal(const GatewayRouterJournal& j) {
  return GatewayRouterJournalFile().Create(j);
}
inline Error ReplaceGatewayRouterJournal(const GatewayRouterJournal& j) {
  return GatewayRouterJournalFile().Replace(j);
}
inline Error WriteGatewayRouterJournal(std::string_view path, bool replace,
                                       const GatewayRouterJournal& j) {
  return GatewayRouterJournalFile().Write(path, replace, j);
}
inline LoadedGatewayRouterJournal LoadGatewayRouterJournal() {
  return GatewayRouterJournalFile().Load();
}
inline Error RemoveGatewayRouterJournal() { return GatewayRouterJournalFile().Remove(); }

}  // namespace vx::winnet
