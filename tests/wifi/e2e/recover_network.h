// The engine program's offline recovery, run as the installer runs it
// (`vx-helper-wifi -recover-network`) on the test's machine.
#pragma once

#include <string>

namespace vx::wifi::e2e {

struct RecoveryRun {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

RecoveryRun RunRecoverNetwork();

}  // namespace vx::wifi::e2e
