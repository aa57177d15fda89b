// The modern hotspot journal as the TUN cleanup reads it: straight from the
// file, only the keys that prove ownership, everything else ignored.
#include <algorithm>
#include <array>
#include <string>

#include "base/fs.h"
#include "base/journal_file.h"
#include "base/journal_json.h"
#include "base/json.h"
#include "base/winpath.h"
#include "winnet/debug_line.h"
#include "winnet/tun/tun_ownership.h"

namespace vx::winnet {
namespace {

constexpr int kModernJournalVersion = 2;
constexpr std::string_view kModernProduct = "VivuZaruvuVeDa/modern-hotspot";
constexpr std::string_view kModernBackend = "windows_mobile_hotspot";
// The stage must equal one of these exactly; "stopped" still counts as proof of ownership.
constexpr std::array<std::string_view, 7> kModernStages = {
    "profile_resolved", "modern_starting", "modern_on", "hotspot_off_pins_active",
    "releasing_pins",   "stopping",        "stopped",
};

// The defaults are values that Accepted or Valid refuses, such as version 0, an empty product,
// generation 0 or an empty attempt_id, so a field left unset cannot pass as proof.
struct ModernJournal {
  int version = 0;
  std::string product;
  std::string backend;
  std::uint64_t generation = 0;
  std::string attempt_id;
  std::string stage;
  std::string tun_adapter_guid;
};

// Keys not read here are ignored; a read key of another type is an error.
Result<ModernJournal> DecodeModernJournal(std::string_view text) {
  ModernJournal j;
  // A new key has to be added both to this list and to the reads below.
  Error err = ReadJournalObject(
      text, {"version", "product", "backend", "generation", "attempt_id", "stage", "owned"},
      [&](JsonObjectReader& r) {
        r.OptionalInt("version", &j.version);
        r.OptionalString("product", &j.product);
        r.OptionalString("backend", &j.backend);
        r.OptionalInt("generation", &j.generation);
        r.OptionalString("attempt_id", &j.attempt_id);
        r.OptionalString("stage", &j.stage);
        const nlohmann::json* owned = nullptr;
        // No error is added here: without `owned` the GUID stays empty, and the authority check in
        // the loader has to catch that.
        if (!r.OptionalObject("owned", &owned)) return Error();
        // The nested object is cut down to its one known key before the reader sees it, so other
        // entries under `owned` are ignored like those at the top level.
        auto kept = KeepKnownKeys(*owned, {"tun_adapter_guid"});
        JsonObjectReader o(*kept, {"tun_adapter_guid"}, r.FieldPath("owned"));
        o.OptionalString("tun_adapter_guid", &j.tun_adapter_guid);
        // The nested reader keeps its own error, so it has to be handed back explicitly.
        return o.error();
      });
  if (err) return err;
  return j;
}

bool Accepted(const ModernJournal& j) {
  return j.version == kModernJournalVersion && j.product == kModernProduct &&
         j.backend == kModernBackend &&
         std::find(kModernStages.begin(), kModernStages.end(), j.stage) != kModernStages.end();
}

// The reason goes only to the debug line. Callers get one and the same error, on which
// LoadTunCleanupAuthority simply goes on to the other journals without a modern candidate.
Error Unavailable(std::string_view why) {
  Dbg("modern tun ownership: ", why);
  return ProductTunOwnershipUnavailable();
}

}  // namespace

Result<TunCleanupAuthority> LoadModernTunCleanupAuthority() {
  auto folder = ProductDataFolder();
  if (!folder) return Unavailable("ProgramData is not set");
  // The size limit is given to the read itself, so a file past it ends in the error branch below
  // and is not parsed.
  auto text = fs::ReadFile(winpath::Join(*folder, kModernHotspotJournalFileName), kJournalMaxBytes);
  if (!text.ok()) {
    // No modern journal is the usual case, not worth a line.
    if (fs::IsNotExist(text.error())) return ProductTunOwnershipUnavailable();
    return Unavailable(text.error().text());
  }
  if (text->empty()) return Unavailable("empty journal");
  auto journal = DecodeModernJournal(*text);
  if (!journal.ok()) return Unavailable(journal.error().text());
  if (!Accepted(*journal)) return Unavailable("journal not accepted");
  // The source is set here, not taken from the file. The GUID stays as the journal spells it;
  // Fingerprint and the comparisons between journals normalize it themselves.
  TunCleanupAuthority authority{.source = std::string(kTunAuthorityModern),
                                .guid = journal->tun_adapter_guid,
                                .generation = journal->generation,
                                .attempt_id = journal->attempt_id};
  if (!authority.Valid()) return Unavailable("invalid authority");
  return authority;
}

}  // namespace vx::winnet
