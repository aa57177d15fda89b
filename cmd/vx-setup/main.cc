// The installer: installs, updates and uninstalls the engine program it
// carries.
#include <string>
#include <vector>

#include "vx-setup/embedded_payload.h"
#include "vx-setup/setup_run.h"

int main(int argc, char** argv) {
  return vx::setup::RunSetup({argv + 1, argv + argc}, {.payload = vx::setup::EmbeddedPayload()});
}
