// The configuration-file mode: the proxy engine run directly on a file
// the command line names, until interrupted; no service, token or guard.
#include <cstdio>

#include "base/fs.h"
#include "proxyengine/instance.h"
#include "proxyengine/options.h"
#include "vx-engine/build_info.h"
#include "vx-engine/entry.h"
#include "vx-engine/interrupt_context.h"
#include "winnet/runtime_version.h"

namespace vx::cmd {

int RunConfigFileMode(RunFlags& flags) {
  InterruptContext interrupt;
  Result<std::string> document = fs::ReadFile(flags.config);
  if (!document.ok()) Fatal("read config: " + document.error().text());
  Result<proxyengine::Options> options = proxyengine::ParseOptions(*document);
  if (!options.ok()) Fatal("parse config: " + options.error().text());
  if (Error err = winnet::ValidateNativeNetworkRuntime()) {
    Fatal("native network runtime: " + err.text());
  }
  auto instance = proxyengine::Instance::Create(*options);
  if (!instance.ok()) Fatal(instance.error().text());
  if (Error err = (*instance)->Start()) Fatal("start: " + err.text());
  // The same line whatever the file configures.
  std::printf(
      "[vx-engine] started (%s). mixed proxy on 127.0.0.1:2080, clash_api on 127.0.0.1:9090\n",
      ThisBuild().version.c_str());
  std::fflush(stdout);

  while (!interrupt.ctx().Wait(std::chrono::hours(1))) {
  }
  std::puts("[vx-engine] shutting down...");
  if (Error err = (*instance)->Close()) {
    std::printf("[vx-engine] close error: %s\n", err.text().c_str());
  }
  std::puts("[vx-engine] stopped.");
  std::fflush(stdout);
  return 0;
}

}  // namespace vx::cmd
