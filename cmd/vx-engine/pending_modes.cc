// The part of the entry whose pieces are still being built: it refuses
// plainly rather than ignore what it was given.
#include "vx-engine/entry.h"

namespace vx::cmd {

Error ApplyCredentialsFile(RunFlags& flags) {
  if (flags.credentials_file.empty()) return {};
  return MakeError("credentials files are not read by this build yet");
}

}  // namespace vx::cmd
