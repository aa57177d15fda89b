// Start-up's credentials step: the file the flags name, if any, is
// consumed and its values take the place of the flags' own.
#include "vx-engine/credentials/credentials_file.h"
#include "vx-engine/entry.h"

namespace vx::cmd {

Error ApplyCredentialsFile(RunFlags& flags) {
  if (flags.credentials_file.empty()) return {};
  auto values = LoadCredentialsFile(flags.credentials_file);
  if (!values.ok()) return values.error();
  return ApplyCredentialValues(*values, flags.given, &flags.machine, &flags.ssid, &flags.pass);
}

}  // namespace vx::cmd
