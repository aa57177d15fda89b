// The bypass router's crash journal "bypass-router-state.json": what setup
// changed and how to undo it, written before the first change and, after a
// proven teardown, kept as the TUN cleanup authority until the TUN is gone.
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

inline constexpr std::string_view kBypassJournalFileName = "bypass-router-state.json";
// The version this program writes; 3 and 4 are still read.
inline constexpr int kBypassJournalVersion = 5;
// Version 3 journals always switched the hotspot's TCP/IPv6 binding off.
inline constexpr int kBypassJournalAlwaysIPv6Version = 3;
// Whether a journal of `version` recorded the binding as switched off.
constexpr bool BypassJournalAsksIPv6Restore(int version, bool hotspot_ipv6_managed) {
  return version == kBypassJournalAlwaysIPv6Version || hotspot_ipv6_managed;
}
inline constexpr std::string_view kBypassStagePrepared = "prepared";
inline constexpr std::string_view kBypassStageTunCleanupPending = "tun_cleanup_pending";

// Error codes of the journal's own failures.
inline constexpr std::string_view kBypassJournalInvalid = "bypass_journal_invalid";
inline constexpr std::string_view kBypassJournalCorrupt = "bypass_journal_corrupt";
inline constexpr std::string_view kBypassJournalExists = "bypass_journal_exists";

// Fields in the file's key order; absent keys read as zero values.
struct BypassJournal {
  int version = 0;
  std::string stage;
  std::uint32_t ip_enable_router_old = 0;  // 0 when it was absent or unreadable
  std::uint32_t hotspot_if_index = 0;
  std::uint32_t tun_if_index = 0;
  std::string hotspot_guid;  // as the adapter list gives it
  std::string tun_guid;
  std::uint64_t cleanup_generation = 0;  // left out of the file when 0
  std::string cleanup_attempt_id;        // left out of the file when empty
  bool hotspot_forward_old = false;
  bool tun_forward_old = false;
  // Only journals of older programs set these two.
  bool hotspot_ipv6_old = false;
  bool hotspot_ipv6_managed = false;
  std::uint32_t tun_metric_old = 0;
  bool tun_automatic_metric_old = false;
  JournalTime created_at;  // UTC; unset is the zero time

  // The authority the journal carries: source "bypass" and its cleanup
  // identity (valid only for a sound version-5 record).
  TunCleanupAuthority CleanupAuthority() const;
  friend bool operator==(const BypassJournal&, const BypassJournal&) = default;
};

// Compact JSON, keys in the record's order.
std::string EncodeBypassJournal(const BypassJournal& journal);
// Unknown keys ignored, known ones with their exact types; an error is the
// decoder's text.
Result<BypassJournal> DecodeBypassJournal(std::string_view text);

// "journal 内容无效" unless the record is one this program may act on.
Error ValidateBypassJournal(const BypassJournal& journal);

// The journal's life cycle (base/journal_file.h): its path in the data
// folder ("ProgramData 未设置" when the variable is blank); create only when
// none is there ("journal 已存在，必须先恢复"); replace (the folder must
// exist); load ("journal 损坏: <decoder>" for a file that is not a journal,
// the validation error for one that is not valid); remove (one already gone
// counts as removed; other failures "删除旁路路由 journal: <cause>"). Written
// private: the data folder and each temporary file get the private list.
const Journal<BypassJournal>& BypassJournalFile();

using LoadedBypassJournal = LoadedJournal<BypassJournal>;

inline Result<std::string> BypassJournalPath() { return BypassJournalFile().Path(); }
inline Error CreateBypassJournal(const BypassJournal& j) { return BypassJournalFile().Create(j); }
inline Error ReplaceBypassJournal(const BypassJournal& j) { return BypassJournalFile().Replace(j); }
inline Error WriteBypassJournal(std::string_view path, bool replace, const BypassJournal& j) {
  return BypassJournalFile().Write(path, replace, j);
}
inline LoadedBypassJournal LoadBypassJournal() { return BypassJournalFile().Load(); }
inline Error RemoveBypassJournal() { return BypassJournalFile().Remove(); }

}  // namespace vx::winnet
