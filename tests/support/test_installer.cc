// The installer program as the tests build it: the real command line and
// steps, with the small stand-in engine and the icon as its payload (read
// from the host files VX_TEST_INSTALLER_ENGINE and VX_TEST_INSTALLER_ICON)
// instead of the whole engine program linked in, so that tests can run it
// from the machine's drives as uninstaller and cleanup copy.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vx-setup/setup_run.h"

namespace {

std::string HostFile(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string engine = HostFile("VX_TEST_INSTALLER_ENGINE");
  const std::string icon = HostFile("VX_TEST_INSTALLER_ICON");
  return vx::setup::RunSetup({argv + 1, argv + argc},
                             {.payload = {.engine = engine, .icon = icon}});
}
