/*
 * Turns the bypass router's crash record into JSON and back, and decides whether a record may be
 * acted on. BypassJournalFile ties the encoder, decoder and validator to the file name, error
 * codes and texts in one Journal object, which the header's inline helpers call. Decoding checks
 * form only and accepts absent keys, so a decoded record says nothing about its soundness until
 * ValidateBypassJournal has passed it.
 */
#include "winnet/journals/bypass_journal.h"

#include "winnet/network_guid.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::winnet {
namespace {

// The cleanup-pending stage is accepted in version 5 alone. A missing version key leaves 0, which
// matches no branch and is refused.
bool StageKnown(int version, std::string_view stage) {
  if (version == 3 || version == 4) return stage == kBypassStagePrepared;
  if (version == kBypassJournalVersion) {
    return stage == kBypassStagePrepared || stage == kBypassStageTunCleanupPending;
  }
  return false;
}

Error Invalid() { return MakeError(kBypassJournalInvalid, "journal 内容无效"); }

}  // namespace

// Copies the fields without judging them; the caller has to ask Valid(). The GUID is the TUN's,
// not the hotspot's.
TunCleanupAuthority BypassJournal::CleanupAuthority() const {
  return {.source = std::string(kTunAuthorityBypass),
          .guid = tun_guid,
          .generation = cleanup_generation,
          .attempt_id = cleanup_attempt_id};
}

std::string EncodeBypassJournal(const BypassJournal& j) {
  // ordered_json keeps insertion order, so the order of these entries and of the assignments below
  // is the key order in the file.
  nlohmann::ordered_json doc = {
      {"version", j.version},
      {"stage", j.stage},
      {"ip_enable_router_old", j.ip_enable_router_old},
      {"hotspot_if_index", j.hotspot_if_index},
      {"tun_if_index", j.tun_if_index},
      {"hotspot_guid", j.hotspot_guid},
      {"tun_guid", j.tun_guid},
  };
  // Set apart from the list above so that it can be left out. An absent key reads back as 0, so
  // the record survives the round trip unchanged.
  if (j.cleanup_generation != 0) doc["cleanup_generation"] = j.cleanup_generation;
  if (!j.cleanup_attempt_id.empty()) doc["cleanup_attempt_id"] = j.cleanup_attempt_id;
  doc["hotspot_forward_old"] = j.hotspot_forward_old;
  doc["tun_forward_old"] = j.tun_forward_old;
  doc["hotspot_ipv6_old"] = j.hotspot_ipv6_old;
  doc["hotspot_ipv6_managed"] = j.hotspot_ipv6_managed;
  doc["tun_metric_old"] = j.tun_metric_old;
  doc["tun_automatic_metric_old"] = j.tun_automatic_metric_old;
  doc["created_at"] = FormatJournalTime(j.created_at);
  return DumpJson(doc);
}

Result<BypassJournal> DecodeBypassJournal(std::string_view text) {
  BypassJournal j;
  // The name list and the reads below cover the same sixteen keys; a new field has to be added to
  // both and to the encoder.
  Error err = ReadJournalObject(
      text,
      {"version", "stage", "ip_enable_router_old", "hotspot_if_index", "tun_if_index",
       "hotspot_guid", "tun_guid", "cleanup_generation", "cleanup_attempt_id",
       "hotspot_forward_old", "tun_forward_old", "hotspot_ipv6_old", "hotspot_ipv6_managed",
       "tun_metric_old", "tun_automatic_metric_old", "created_at"},
      [&](JsonObjectReader& r) {
        r.OptionalInt("version", &j.version);
        r.OptionalString("stage", &j.stage);
        r.OptionalInt("ip_enable_router_old", &j.ip_enable_router_old);
        r.OptionalInt("hotspot_if_index", &j.hotspot_if_index);
        r.OptionalInt("tun_if_index", &j.tun_if_index);
        r.OptionalString("hotspot_guid", &j.hotspot_guid);
        r.OptionalString("tun_guid", &j.tun_guid);
        r.OptionalInt("cleanup_generation", &j.cleanup_generation);
        r.OptionalString("cleanup_attempt_id", &j.cleanup_attempt_id);
        r.OptionalBool("hotspot_forward_old", &j.hotspot_forward_old);
        r.OptionalBool("tun_forward_old", &j.tun_forward_old);
        r.OptionalBool("hotspot_ipv6_old", &j.hotspot_ipv6_old);
        r.OptionalBool("hotspot_ipv6_managed", &j.hotspot_ipv6_managed);
        r.OptionalInt("tun_metric_old", &j.tun_metric_old);
        r.OptionalBool("tun_automatic_metric_old", &j.tun_automatic_metric_old);
        ReadJournalTime(r, "created_at", &j.created_at);
        return Error();
      });
  if (err) return err;
  return j;
}

Error ValidateBypassJournal(const BypassJournal& j) {
  if (!StageKnown(j.version, j.stage)) return Invalid();
  // Versions 3 and 4 skip this test and so pass without a cleanup identity.
  if (j.version == kBypassJournalVersion && !j.CleanupAuthority().Valid()) return Invalid();
  // Accepts only 0 and 1; a 2 in the file makes the whole record invalid.
  if (j.ip_enable_router_old > 1) return Invalid();
  // An absent key leaves index 0, so this also catches missing indexes. Equal indexes would name
  // one interface as both hotspot and TUN.
  if (j.hotspot_if_index == 0 || j.tun_if_index == 0 || j.hotspot_if_index == j.tun_if_index) {
    return Invalid();
  }
  if (!ValidOwnershipGUIDs(j.hotspot_guid, j.tun_guid)) return Invalid();
  // Catches a record without a creation time, which decoding lets through as unset.
  if (!j.created_at) return Invalid();
  return {};
}

const Journal<BypassJournal>& BypassJournalFile() {
  // Built on the first call, with C++ guarding against two threads doing it at once; later calls
  // return the same object, so the reference stays good until static destruction.
  static const Journal<BypassJournal> journal(
      {.file_name = kBypassJournalFileName,
       .path_before_validation = true,
       .protect = winprivate::SecureAdminSystemPath,
       .texts = {.program_data_not_set = "ProgramData 未设置",
                 .exists_code = kBypassJournalExists,
                 .exists = "journal 已存在，必须先恢复",
                 .corrupt_code = kBypassJournalCorrupt,
                 .corrupt = "journal 损坏",
                 .remove_failure = "删除旁路路由 journal"}},
      {EncodeBypassJournal, DecodeBypassJournal, ValidateBypassJournal});
  return journal;
}

}  // namespace vx::winnet
