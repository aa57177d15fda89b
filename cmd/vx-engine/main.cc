// The engine program: the native helpers, the version, the installer's
// offline recovery, and the run mode (the tunnel alone: fetch the
// configuration, start the proxy engine, connect, report and sync until
// interrupted). Its other modes arrive with the subsystems they drive.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "vx-engine/run_flags.h"
#include "wifi/recovery/offline_recovery.h"
#include "winnet/helpers/native_helper.h"

namespace {

[[noreturn]] void Fatal(const std::string& message) {
  std::fprintf(stderr, "[vx-engine] FATAL %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, before flags or a console: a native helper command line
  // is served and ends the process at once (a work that overran its limit
  // may still be running, so no static destruction).
  auto helper = vx::winnet::RunNativeHelper({argv + 1, argv + argc});
  if (helper.handled) std::_Exit(helper.exit_code);

  auto flags = vx::cmd::ParseRunFlags({argv + 1, argv + argc}, VX_SERVICE_URL);
  if (!flags.ok()) {
    std::fprintf(stderr,
                 "%s\nusage: vx-helper-wifi [-v] [-recover-network] [-run -machine ID [-server URL]"
                 " [-config-path P] [-ureport-every D] [-sync-every D]]\n",
                 flags.error().text().c_str());
    return 2;
  }
  if (flags->version) {
    std::printf("%s\n", VX_VERSION);
    return 0;
  }
  if (flags->recover_network) {
    // No controller, reporter or credentials: the installer runs this
    // before it replaces or removes the program. A helper child that
    // overran its limit may still be watched, so no static destruction.
    const vx::Error err = vx::wifi::RecoverOffline();
    if (err) {
      std::fprintf(stderr, "[vx-engine] offline recovery failed: %s\n", err.text().c_str());
    } else {
      std::printf("[vx-engine] offline recovery verified\n");
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(err ? 1 : 0);
  }
  if (!flags->run) {
    std::fprintf(stderr, "[vx-engine] only -run, -recover-network and -v are available yet\n");
    return 2;
  }
  if (vx::Error err = vx::cmd::CheckRunFlags(*flags)) Fatal(err.text());

  // The interrupt context: the interrupt or terminate signal ends it. The
  // signals are taken by one task with sigwait (blocked everywhere else,
  // so no handler runs on an arbitrary thread).
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  auto [ctx, cancel] = vx::WithCancel(vx::Context());
  std::jthread interrupt([&stops, &cancel = cancel] {
    int sig = 0;
    sigwait(&stops, &sig);
    cancel.Cancel();
  });
  vx::Error err = vx::engine::Run(ctx, {.server = flags->server,
                                        .config_path = flags->config_path,
                                        .machine_id = flags->machine,
                                        .version = VX_VERSION,
                                        .ureport_every = flags->ureport_every,
                                        .sync_every = flags->sync_every});
  // The watcher leaves on a signal of our own when no one interrupted.
  pthread_kill(interrupt.native_handle(), SIGTERM);
  interrupt.join();
  if (err) Fatal(err.text());
  return 0;
}
