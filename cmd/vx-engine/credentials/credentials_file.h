// The one-shot credentials file: a small JSON file that gives the machine
// identifier, the hotspot SSID and its password without the command line
// showing them. It is read once and deleted, and trusted only when nothing
// but SYSTEM and Administrators can have written it.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "vx-engine/credentials/consume.h"
#include "vx-engine/credentials/credential_values.h"

namespace vx::cmd {

inline constexpr std::size_t kCredentialsFileMaxBytes = 4096;
// One byte more than allowed is read, so that a longer file is seen.
inline constexpr std::size_t kCredentialsReadLimit = kCredentialsFileMaxBytes + 1;

// Consumes the file at the absolute `path` ("credentials file path is
// required", "credentials file path must be absolute"): its bytes are read
// into `scratch` (at least kCredentialsReadLimit long) and the file is
// deleted ("consume credentials file: <cause>"); then it must be at most
// 4096 bytes ("credentials file exceeds 4096 bytes") of UTF-8 ("credentials
// file is not valid UTF-8") whose JSON gives the values
// (credentials_json.h). `scratch` reads as zeros after every return.
Result<CredentialValues> LoadCredentialsFile(std::string_view path, std::span<char> scratch,
                                             const CredentialsSeams& seams = {});
// The same with scratch space of its own.
Result<CredentialValues> LoadCredentialsFile(std::string_view path);

// Puts each value the file held in place of its flag's, in the order
// machine identifier, SSID, password; a flag the command line gave (even
// with its default value) refuses the file's value: "credentials machineId
// conflicts with plaintext -machine", "credentials ssid conflicts with
// plaintext -ssid", "credentials password conflicts with plaintext -pass".
// The first conflict stops.
Error ApplyCredentialValues(const CredentialValues& values,
                            const std::set<std::string, std::less<>>& given_flags,
                            std::string* machine, std::string* ssid, std::string* pass);

}  // namespace vx::cmd
