/*
 * Converts the gateway router's record to JSON text and back, judges whether a record may be acted
 * on, and ties these three functions to one file name in a shared Journal object. Decoding only
 * fills fields: an absent key leaves its zero value, and validation is what turns such a gap into
 * an error. A record has the same form in memory and on disk, so a new field needs matching
 * changes in the encoder, the decoder and, if it has a rule, the validator.
 */
#include "winnet/journals/gateway_router_journal.h"

#include "winnet/network_guid.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::winnet {
namespace {

// Version 1 knows just the "prepared" stage, so version 1 with "tun_cleanup_pending" is refused,
// while version 2 takes either. Version 0, which an absent key leaves behind, matches no branch
// and is refused too.
bool StageKnown(int version, std::string_view stage) {
  if (version == 1) return stage == kGatewayStagePrepared;
  if (version == kGatewayRouterJournalVersion) {
    return stage == kGatewayStagePrepared || stage == kGatewayStageTunCleanupPending;
  }
  return false;
}

Error Invalid() { return MakeError(kGatewayJournalInvalid, "gateway router journal is invalid"); }

}  // namespace

// Builds the authority from the TUN fields alone, whatever the stage. For a version 1 record the
// result may not be valid, since validation checks it for version 2 only.
TunCleanupAuthority GatewayRouterJournal::CleanupAuthority() const {
  return {.source = std::string(kTunAuthorityGateway),
          .guid = tun_guid,
          .generation = cleanup_generation,
          .attempt_id = cleanup_attempt_id};
}

std::string EncodeGatewayRouterJournal(const GatewayRouterJournal& j) {
  // The ordered JSON type keeps keys in the order they are inserted, so the order of the
  // statements in this function is the key order of the file.
  nlohmann::ordered_json doc = {
      {"version", j.version},
      {"stage", j.stage},
      {"physical_if_index", j.physical_if_index},
      {"physical_guid", j.physical_guid},
      {"tun_if_index", j.tun_if_index},
      {"tun_guid", j.tun_guid},
  };
  // Both cleanup keys are added at this point to keep their place after "tun_guid". Leaving out 0
  // or an empty text loses nothing, because the decoder starts from the same values.
  if (j.cleanup_generation != 0) doc["cleanup_generation"] = j.cleanup_generation;
  if (!j.cleanup_attempt_id.empty()) doc["cleanup_attempt_id"] = j.cleanup_attempt_id;
  doc["physical_forward_old"] = j.physical_forward_old;
  doc["tun_forward_old"] = j.tun_forward_old;
  doc["tun_metric_old"] = j.tun_metric_old;
  doc["tun_automatic_old"] = j.tun_automatic_old;
  doc["ip_enable_router_present"] = j.ip_enable_router_present;
  doc["ip_enable_router_old"] = j.ip_enable_router_old;
  doc["created_at"] = FormatJournalTime(j.created_at);
  return DumpJson(doc);
}

// The callback writes into `j` by reference. On an error the partly filled record is dropped and
// only the error is returned.
Result<GatewayRouterJournal> DecodeGatewayRouterJournal(std::string_view text) {
  GatewayRouterJournal j;
  Error err = ReadJournalObject(
      text,
      {"version", "stage", "physical_if_index", "physical_guid", "tun_if_index", "tun_guid",
       "cleanup_generation", "cleanup_attempt_id", "physical_forward_old", "tun_forward_old",
       "tun_metric_old", "tun_automatic_old", "ip_enable_router_present", "ip_enable_router_old",
       "created_at"},
      [&](JsonObjectReader& r) {
        r.OptionalInt("version", &j.version);
        r.OptionalString("stage", &j.stage);
        r.OptionalInt("physical_if_index", &j.physical_if_index);
        r.OptionalString("physical_guid", &j.physical_guid);
        r.OptionalInt("tun_if_index", &j.tun_if_index);
        r.OptionalString("tun_guid", &j.tun_guid);
        r.OptionalInt("cleanup_generation", &j.cleanup_generation);
        r.OptionalString("cleanup_attempt_id", &j.cleanup_attempt_id);
        r.OptionalBool("physical_forward_old", &j.physical_forward_old);
        r.OptionalBool("tun_forward_old", &j.tun_forward_old);
        r.OptionalInt("tun_metric_old", &j.tun_metric_old);
        r.OptionalBool("tun_automatic_old", &j.tun_automatic_old);
        r.OptionalBool("ip_enable_router_present", &j.ip_enable_router_present);
        r.OptionalInt("ip_enable_router_old", &j.ip_enable_router_old);
        ReadJournalTime(r, "created_at", &j.created_at);
        return Error();
      });
  if (err) return err;
  return j;
}

// Every failed rule gives the same error, so a caller can't tell from it which field was at fault.
Error ValidateGatewayRouterJournal(const GatewayRouterJournal& j) {
  if (!StageKnown(j.version, j.stage)) return Invalid();
  // Version 1 passes without a cleanup identity; from version 2 on the record must be able to
  // serve as the TUN's cleanup authority.
  if (j.version == kGatewayRouterJournalVersion && !j.CleanupAuthority().Valid()) {
    return Invalid();
  }
  // Index 0 is what an absent key reads as. Equal indexes would make one adapter both sides of the
  // router: 12 and 12 is refused, 12 and 30 goes on to the GUID check.
  if (j.physical_if_index == 0 || j.tun_if_index == 0 || j.physical_if_index == j.tun_if_index) {
    return Invalid();
  }
  if (!ValidOwnershipGUIDs(j.physical_guid, j.tun_guid)) return Invalid();
  // The saved setting is a 0 or 1 switch, and 0 also stands for a value that was absent; 2 or more
  // is refused.
  if (j.ip_enable_router_old > 1) return Invalid();
  if (!j.created_at) return Invalid();
  return {};
}

// The static local is built once, on the first call, and C++ makes that safe between threads. The
// header's wrappers and the forced removal all reach the file through this one object.
const Journal<GatewayRouterJournal>& GatewayRouterJournalFile() {
  static const Journal<GatewayRouterJournal> journal(
      {.file_name = kGatewayRouterJournalFileName,
       .protect = winprivate::SecureAdminSystemPath,
       .texts = {.exists_code = kGatewayJournalExists,
                 .exists = "gateway router journal already exists",
                 .corrupt_code = kGatewayJournalCorrupt,
                 .corrupt = "gateway router journal is corrupt"}},
      {EncodeGatewayRouterJournal, DecodeGatewayRouterJournal, ValidateGatewayRouterJournal});
  return journal;
}

}  // namespace vx::winnet
