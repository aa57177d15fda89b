/*
 * Stores how far a legacy hotspot attempt has got, as JSON text, and checks that the recorded
 * fields fit the recorded stage. The decoder accepts gaps and leaves zero values; the validator
 * then applies the common rules first and the rules of one stage after them. The shared Journal
 * object at the end joins encoder, decoder and validator to the file name and the error texts.
 */
#include "winnet/journals/runtime_ownership_journal.h"

#include "base/json.h"
#include "base/text.h"
#include "winnet/network_guid.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::winnet {
namespace {

constexpr std::size_t kMaxSsidBytes = 32;

// All validation failures share one code; only the text tells which group of rules was broken.
Error Fail(std::string text) { return MakeError(kOwnershipJournalInvalid, std::move(text)); }

}  // namespace

// Trimming decides only whether the name is blank; the length is taken from the untrimmed text. It
// counts bytes, not characters: in UTF-8, ten Chinese characters of three bytes make 30 and fit,
// eleven make 33 and don't.
bool ValidRuntimeSSID(std::string_view ssid) {
  return !TrimSpace(ssid).empty() && ssid.size() <= kMaxSsidBytes;
}

std::string EncodeRuntimeOwnershipJournal(const RuntimeOwnershipJournal& j) {
  nlohmann::ordered_json doc = {
      {"version", j.version}, {"product", j.product}, {"stage", j.stage},
      {"ssid", j.ssid},       {"use_ics", j.use_ics},
  };
  // An index or GUID that is not known yet is left out, and the decoder's zero value brings it
  // back unchanged. The early stages therefore produce a file without these three keys.
  if (j.hotspot_if_index != 0) doc["hotspot_if_index"] = j.hotspot_if_index;
  if (!j.public_guid.empty()) doc["public_guid"] = j.public_guid;
  if (!j.private_guid.empty()) doc["private_guid"] = j.private_guid;
  doc["created_at"] = FormatJournalTime(j.created_at);
  return DumpJson(doc);
}

Result<RuntimeOwnershipJournal> DecodeRuntimeOwnershipJournal(std::string_view text) {
  RuntimeOwnershipJournal j;
  Error err = ReadJournalObject(text,
                                {"version", "product", "stage", "ssid", "use_ics",
                                 "hotspot_if_index", "public_guid", "private_guid", "created_at"},
                                [&](JsonObjectReader& r) {
                                  r.OptionalInt("version", &j.version);
                                  r.OptionalString("product", &j.product);
                                  r.OptionalString("stage", &j.stage);
                                  r.OptionalString("ssid", &j.ssid);
                                  r.OptionalBool("use_ics", &j.use_ics);
                                  r.OptionalInt("hotspot_if_index", &j.hotspot_if_index);
                                  r.OptionalString("public_guid", &j.public_guid);
                                  r.OptionalString("private_guid", &j.private_guid);
                                  ReadJournalTime(r, "created_at", &j.created_at);
                                  return Error();
                                });
  if (err) return err;
  return j;
}

// Each stage allows exactly the evidence that can exist by then, so a stage that claims more or
// less than its fields show is refused.
Error ValidateRuntimeOwnershipJournal(const RuntimeOwnershipJournal& j) {
  if (j.version != kRuntimeOwnershipVersion || j.product != kRuntimeOwnershipProduct ||
      !j.created_at || !ValidRuntimeSSID(j.ssid)) {
    return Fail("runtime ownership journal 内容无效");
  }
  // True only when both are empty; a single GUID already breaks the rules of the first three
  // stages.
  const bool no_guids = j.public_guid.empty() && j.private_guid.empty();
  // Before the hotspot is owned there is no adapter to record, so an index of 7 at
  // "hotspot_starting" is refused.
  if (j.stage == kOwnershipPrepared || j.stage == kOwnershipHotspotStarting) {
    if (j.hotspot_if_index != 0 || !no_guids) {
      return Fail("runtime ownership journal stage/fields 不一致");
    }
    return {};
  }
  if (j.stage == kOwnershipHotspotOwned) {
    // From here the adapter index is required, but GUIDs still have to wait for the sharing
    // stages. `use_ics` may be either value, as sharing can be planned and not yet begun.
    if (j.hotspot_if_index == 0 || !no_guids) {
      return Fail("runtime ownership journal hotspot fields 无效");
    }
    return {};
  }
  if (j.stage == kOwnershipIcsStarting || j.stage == kOwnershipIcsOwned) {
    // The sharing stages need the choice to share, the hotspot's index and both GUIDs together.
    // With `use_ics` false, "ics_owned" is refused even if the rest is complete.
    if (!j.use_ics || j.hotspot_if_index == 0 ||
        !ValidOwnershipGUIDs(j.public_guid, j.private_guid)) {
      return Fail("runtime ownership journal ICS fields 无效");
    }
    return {};
  }
  // An unknown stage ends here, and so does the empty one an absent key leaves.
  return Fail("runtime ownership journal stage 无效");
}

// Built once on first use and shared by all callers; the initialisation is thread-safe in C++.
const Journal<RuntimeOwnershipJournal>& RuntimeOwnershipJournalFile() {
  static const Journal<RuntimeOwnershipJournal> journal(
      {.file_name = kRuntimeOwnershipFileName,
       .temp_name = JournalTempName::kRandom,
       .temp_prefix = "runtime-ownership.tmp-",
       .path_before_validation = true,
       .protect = winprivate::SecureAdminSystemPath,
       .texts = {.program_data_not_set = "ProgramData 未设置",
                 .exists_code = kOwnershipJournalExists,
                 .exists = "runtime ownership journal 已存在",
                 .corrupt_code = kOwnershipJournalCorrupt,
                 .corrupt = "runtime ownership journal 损坏",
                 .remove_failure = "删除 runtime ownership journal"}},
      {EncodeRuntimeOwnershipJournal, DecodeRuntimeOwnershipJournal,
       ValidateRuntimeOwnershipJournal});
  return journal;
}

}  // namespace vx::winnet
