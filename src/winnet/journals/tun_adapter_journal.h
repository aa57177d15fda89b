// The engine's TUN adapter journal "tun-adapter-state.json": the GUID its
// next adapter will have and a cleanup identity, written before the
// adapter is created, so an adapter a killed engine leaves behind is
// provably the product's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/journal_file.h"
#include "base/journal_json.h"
#include "base/result.h"
#include "win/guid.h"
#include "winnet/tun/tun_cleanup_authority.h"

namespace vx::winnet {

inline constexpr std::string_view kTunAdapterJournalFileName = "tun-adapter-state.json";
inline constexpr int kTunAdapterJournalVersion = 1;

inline constexpr std::string_view kTunJournalInvalid = "tun_journal_invalid";
inline constexpr std::string_view kTunJournalCorrupt = "tun_journal_corrupt";
inline constexpr std::string_view kTunJournalExists = "tun_journal_exists";

// Fields in the file's key order; absent keys read as zero values.
struct TunAdapterJournal {
  int version = 0;
  std::string tun_guid;  // written in normal form
  std::uint64_t cleanup_generation = 0;
  std::string cleanup_attempt_id;
  JournalTime created_at;  // UTC

  // Source "engine" and the journal's cleanup identity.
  TunCleanupAuthority CleanupAuthority() const;
  friend bool operator==(const TunAdapterJournal&, const TunAdapterJournal&) = default;
};

std::string EncodeTunAdapterJournal(const TunAdapterJournal& journal);
Result<TunAdapterJournal> DecodeTunAdapterJournal(std::string_view text);
// "tun adapter journal is invalid" unless of this version with a valid
// authority and a creation time.
Error ValidateTunAdapterJournal(const TunAdapterJournal& journal);

// The journal's life cycle (base/journal_file.h): create only when none is
// there ("tun adapter journal already exists", code kTunJournalExists);
// load ("tun adapter journal is corrupt: <decoder>", or the validation
// error); remove (one already gone counts as removed). Written private: the
// data folder and each temporary file get the private list.
const Journal<TunAdapterJournal>& TunAdapterJournalFile();

using LoadedTunAdapterJournal = LoadedJournal<TunAdapterJournal>;

inline Error CreateTunAdapterJournal(const TunAdapterJournal& j) {
  return TunAdapterJournalFile().Create(j);
}
inline LoadedTunAdapterJournal LoadTunAdapterJournal() { return TunAdapterJournalFile().Load(); }
inline Error RemoveTunAdapterJournal() { return TunAdapterJournalFile().Remove(); }

// A fresh random GUID (version 4) for an adapter about to be created.
Result<win::GUID> NewTunAdapterGUID();

}  // namespace vx::winnet
