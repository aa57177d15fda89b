/*
 * Keeps the identity of a TUN adapter as JSON text and makes the random GUID for a new one. The
 * record passes through encoder, decoder and validator, which the shared Journal object holds
 * together with the file name and error texts. A default record does not validate: version,
 * authority and creation time must be filled in before it is stored.
 */
#include "winnet/journals/tun_adapter_journal.h"

#include <cstring>

#include "base/random.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::winnet {

TunCleanupAuthority TunAdapterJournal::CleanupAuthority() const {
  return {.source = std::string(kTunAuthorityEngine),
          .guid = tun_guid,
          .generation = cleanup_generation,
          .attempt_id = cleanup_attempt_id};
}

std::string EncodeTunAdapterJournal(const TunAdapterJournal& j) {
  // Unlike the gateway journal, the cleanup keys are written even when zero or empty, as
  // validation asks for a valid authority in every record.
  nlohmann::ordered_json doc = {
      {"version", j.version},
      {"tun_guid", j.tun_guid},
      {"cleanup_generation", j.cleanup_generation},
      {"cleanup_attempt_id", j.cleanup_attempt_id},
      {"created_at", FormatJournalTime(j.created_at)},
  };
  return DumpJson(doc);
}

Result<TunAdapterJournal> DecodeTunAdapterJournal(std::string_view text) {
  TunAdapterJournal j;
  Error err = ReadJournalObject(
      text, {"version", "tun_guid", "cleanup_generation", "cleanup_attempt_id", "created_at"},
      [&](JsonObjectReader& r) {
        r.OptionalInt("version", &j.version);
        r.OptionalString("tun_guid", &j.tun_guid);
        r.OptionalInt("cleanup_generation", &j.cleanup_generation);
        r.OptionalString("cleanup_attempt_id", &j.cleanup_attempt_id);
        ReadJournalTime(r, "created_at", &j.created_at);
        return Error();
      });
  if (err) return err;
  return j;
}

Error ValidateTunAdapterJournal(const TunAdapterJournal& j) {
  // The version is compared exactly, so an absent key, read as 0, and a later version are both
  // refused.
  if (j.version != kTunAdapterJournalVersion || !j.CleanupAuthority().Valid() || !j.created_at) {
    return MakeError(kTunJournalInvalid, "tun adapter journal is invalid");
  }
  return {};
}

namespace {

// The order is encode, decode, validate; the Journal gets the three as one set.
constexpr JournalCodec<TunAdapterJournal> kCodec{EncodeTunAdapterJournal, DecodeTunAdapterJournal,
                                                 ValidateTunAdapterJournal};

}  // namespace

const Journal<TunAdapterJournal>& TunAdapterJournalFile() {
  static const Journal<TunAdapterJournal> journal(
      {.file_name = kTunAdapterJournalFileName,
       .protect = winprivate::SecureAdminSystemPath,
       .texts = {.exists_code = kTunJournalExists,
                 .exists = "tun adapter journal already exists",
                 .corrupt_code = kTunJournalCorrupt,
                 .corrupt = "tun adapter journal is corrupt"}},
      kCodec);
  return journal;
}

// Fails only when the random source does, and then returns that error rather than a weaker GUID.
Result<win::GUID> NewTunAdapterGUID() {
  auto random = RandomBytes(16);
  if (!random.ok()) return random.error();
  std::uint8_t b[16];
  std::memcpy(b, random->data(), sizeof b);
  // The two masks replace just the marker bits and keep the rest random: 0xff becomes 0x4f in byte
  // 6 and 0xbf in byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // the standard variant
  win::GUID g;
  // The fields are put together with the high byte first, so 12 34 56 78 gives Data1 0x12345678.
  // Copying all 16 bytes straight into the structure on a little-endian machine would move the
  // version digit out of the top of Data3.
  g.Data1 =
      (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  g.Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  g.Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(g.Data4.data(), b + 8, 8);
  return g;
}

}  // namespace vx::winnet
