/*
 * Checks the three credential texts, each answering an empty Error or a fixed message that leaves
 * the refused text out. The two names share one rule and the password has its own length bounds,
 * but all end in the same scan for control characters.
 */
#include "vx-engine/credentials/field_rules.h"

#include "base/text.h"
#include "vx-engine/credentials/credentials_errors.h"

namespace vx::cmd {
namespace {

bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// The rule machine identifiers and SSIDs share.
bool TrimmedName(std::string_view text, std::size_t max_bytes) {
  // Trimming can only shorten the text, so an equal size proves there was nothing to trim.
  return !text.empty() && text.size() <= max_bytes && TrimSpace(text).size() == text.size() &&
         !ContainsControl(text);
}

}  // namespace

bool ContainsControl(std::string_view text) {
  while (!text.empty()) {
    // U+0085 encoded as C2 85 decodes with size 2 and is refused; a lone 85 byte has size 1 and is
    // passed over.
    DecodedRune d = DecodeRune(text);
    // An invalid byte is no code point at all, so none of the controls.
    if (!(d.size == 1 && static_cast<unsigned char>(text[0]) >= 0x80) && IsControl(d.rune)) {
      return true;
    }
    text.remove_prefix(d.size);
  }
  return false;
}

Error ValidateMachineID(std::string_view text) {
  if (TrimmedName(text, kMachineIDMaxBytes)) return {};
  return MakeError(kCredentialsFieldInvalid, "credentials machineId is invalid");
}

Error ValidateCredentialSSID(std::string_view text) {
  if (TrimmedName(text, kCredentialSSIDMaxBytes)) return {};
  return MakeError(kCredentialsFieldInvalid, "credentials ssid is invalid");
}

Error ValidateCredentialPassword(std::string_view text) {
  if (text.size() >= kCredentialPasswordMinBytes && text.size() <= kCredentialPasswordMaxBytes &&
      !ContainsControl(text)) {
    return {};
  }
  return MakeError(kCredentialsFieldInvalid, "credentials password is invalid");
}

}  // namespace vx::cmd
