/*
 * Clears the three texts on destruction, before their memory is released.
 */
#include "vx-engine/credentials/credential_values.h"

#include "vx-engine/credentials/wipe.h"

namespace vx::cmd {

CredentialValues::~CredentialValues() {
  WipeString(machine_id);
  WipeString(ssid);
  WipeString(password);
}

}  // namespace vx::cmd
