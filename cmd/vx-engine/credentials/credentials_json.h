// The credentials file's JSON: exactly one object whose members, each a
// string, are some of "machineId", "ssid" and "password", read by a token
// reader of its own so that no other copy of the secrets is made.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "vx-engine/credentials/credential_values.h"

namespace vx::cmd {

// Refusals, in the order met: "credentials JSON must be one object" (a
// first token of another kind), "credentials JSON is invalid" (any syntax
// error, an escaped lone surrogate included: the value is never altered),
// "credentials JSON contains a duplicate field", "credentials JSON fields
// must be strings" (a null reads as empty, which the field rules refuse),
// the field rules' errors, "credentials JSON contains an unknown field",
// "credentials JSON has trailing data" and "credentials JSON must contain
// machineId, ssid, or password".
Result<CredentialValues> DecodeCredentialValues(std::string_view bytes);

}  // namespace vx::cmd
