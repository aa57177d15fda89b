// The parts of the entry whose subsystems are still being built: each
// refuses plainly rather than run half a mode.
#include <cstdio>

#include "vx-engine/entry.h"

namespace vx::cmd {

Error ApplyCredentialsFile(RunFlags& flags) {
  if (flags.credentials_file.empty()) return {};
  return MakeError("credentials files are not read by this build yet");
}

int RunWifiMode(RunFlags&) { Fatal("-wifi is not part of this build yet"); }
int RunAppMode(RunFlags&) { Fatal("-app is not part of this build yet"); }
int RunConfigFileMode(RunFlags&) { Fatal("-c is not part of this build yet"); }

}  // namespace vx::cmd
