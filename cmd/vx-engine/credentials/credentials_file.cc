/*
 * Takes credentials from a file's path to the flags. LoadCredentialsFile checks the path, consumes
 * the file into scratch space and only then judges size, encoding and JSON, so a file with bad
 * content is gone as well. ApplyCredentialValues afterwards copies the decoded values over the
 * flags' own.
 */
#include "vx-engine/credentials/credentials_file.h"

#include <array>

#include "base/strcat.h"
#include "base/text.h"
#include "base/winpath.h"
#include "vx-engine/credentials/credentials_errors.h"
#include "vx-engine/credentials/credentials_json.h"
#include "vx-engine/credentials/wipe.h"

namespace vx::cmd {

Result<CredentialValues> LoadCredentialsFile(std::string_view path, std::span<char> scratch,
                                             const CredentialsSeams& seams) {
  // Declared first so that refusals before the read clear the buffer as well. The decoded values
  // hold their own copies of the texts, so the result outlives the wipe.
  ScopedWipe wipe(scratch);
  if (path.empty()) return MakeError(kCredentialsPathRefused, "credentials file path is required");
  if (!winpath::IsAbs(path)) {
    return MakeError(kCredentialsPathRefused, "credentials file path must be absolute");
  }
  if (scratch.size() < kCredentialsReadLimit) {
    return MakeError("internal", "credentials scratch space is too small");
  }
  auto n = ReadDeleteCredentialsFile(path, scratch.first(kCredentialsReadLimit), seams);
  if (!n.ok()) return Wrap(n.error(), "consume credentials file");
  const std::string_view bytes(scratch.data(), *n);
  // The read stops at 4097 bytes: a 4096-byte file passes, while a file of 4097 bytes or more
  // shows up here as 4097 and is refused.
  if (bytes.size() > kCredentialsFileMaxBytes) {
    return MakeError(kCredentialsContentRefused,
                     StrCat("credentials file exceeds ", kCredentialsFileMaxBytes, " bytes"));
  }
  if (!IsValidUtf8(bytes)) {
    return MakeError(kCredentialsContentRefused, "credentials file is not valid UTF-8");
  }
  return DecodeCredentialValues(bytes);
}

Result<CredentialValues> LoadCredentialsFile(std::string_view path) {
  std::array<char, kCredentialsReadLimit> scratch{};
  return LoadCredentialsFile(path, scratch);
}

Error ApplyCredentialValues(const CredentialValues& values,
                            const std::set<std::string, std::less<>>& given_flags,
                            std::string* machine, std::string* ssid, std::string* pass) {
  struct Target {
    bool present;
    // A reference, so that the table holds no further copy of a secret that would need wiping.
    const std::string& value;
    std::string_view flag;
    std::string_view key;
    std::string* out;
  };
  const Target targets[] = {
      {values.has_machine_id, values.machine_id, "machine", "machineId", machine},
      {values.has_ssid, values.ssid, "ssid", "ssid", ssid},
      {values.has_password, values.password, "pass", "password", pass},
  };
  // Values are written as the loop goes, so after a conflict the outputs may already be partly
  // replaced.
  for (const Target& t : targets) {
    if (!t.present) continue;
    if (given_flags.contains(t.flag)) {
      return MakeError(kCredentialsConflict,
                       StrCat("credentials ", t.key, " conflicts with plaintext -", t.flag));
    }
    *t.out = t.value;
  }
  return {};
}

}  // namespace vx::cmd
