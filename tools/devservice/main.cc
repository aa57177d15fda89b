// vx-devservice [CONFIG.json]: serves the development service on a
// loopback port until interrupted, and prints its base URL (one line on
// standard output) once it listens. The configuration file is described in
// service_config.h.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "devservice/pc_preparation.h"
#include "devservice/service.h"
#include "devservice/service_config.h"

namespace {

// Returns the exit status, so that main can report and leave in one statement; 1 is a failure at
// run time, while wrong usage gives 2.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vx-devservice: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vx::devservice;
  if (argc > 2 ||
      (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::fprintf(stderr, "usage: vx-devservice [CONFIG.json]\n");
    return 2;
  }
  // Without a file, an empty JSON object takes the same path through the parser as a real
  // configuration.
  std::string text = "{}";
  if (argc == 2) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return Fail(std::string("cannot read ") + argv[1]);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  vx::Result<ServiceConfig> config = ParseServiceConfig(text);
  if (!config) return Fail(config.error().text());

  // The service's threads inherit this mask, so the signals reach sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  vx::Result<std::unique_ptr<Service>> service = Service::Start(config->options);
  if (!service) return Fail(service.error().text());
  if (vx::Error err = ApplyServiceConfig(*config, **service)) return Fail(err.text());
  std::printf("%s\n", (*service)->base_url().c_str());
  // Declared outside the `if`, like `target` below, so that the server lives until main returns.
  // Destruction runs backwards: target, time server, service.
  std::unique_ptr<TimeServer> time;
  if (config->time_server) {
    auto started = TimeServer::Start(config->time_server->port);
    if (!started) return Fail(started.error().text());
    time = std::move(*started);
    time->SetDefault(config->time_server->answer);
    std::printf("time server udp://127.0.0.1:%u\n", time->port());
  }
  std::unique_ptr<ConnectivityTarget> target;
  if (config->connectivity_target) {
    auto started = ConnectivityTarget::Start(*config->connectivity_target);
    if (!started) return Fail(started.error().text());
    target = std::move(*started);
    if (!config->ca_file.empty()) {
      // The authority is made anew at each start, so an older file is overwritten.
      std::ofstream out(config->ca_file, std::ios::binary | std::ios::trunc);
      out << target->ca_pem();
      // One check for opening, writing and flushing: a stream that failed earlier stays failed
      // here.
      if (!out.flush()) return Fail("cannot write " + config->ca_file);
    }
    std::printf("connectivity target http://127.0.0.1:%u https://127.0.0.1:%u\n",
                target->http_port(), target->https_port());
  }
  if (config->prepare_pc) {
    // Runs after both servers have started because it needs their ports, and it dereferences both,
    // so `prepare_pc` requires a configured time server and connectivity target.
    if (vx::Error err =
            PrepareSimulatedPc(*time, *target, config->connectivity_target->names,
                               config->pc_browser, config->pc_outside, config->pc_webview)) {
      return Fail(err.text());
    }
    std::printf("simulated PC ready\n");
  }
  // Standard output is fully buffered on a pipe; without the flush, a program waiting for the
  // lines above would not see them while sigwait blocks.
  std::fflush(stdout);

  int signal_number = 0;
  // A signal that arrived during start-up is still pending because it was blocked, and ends the
  // wait at once. Returning then runs the destructors of the servers.
  sigwait(&stop_signals, &signal_number);
  return 0;
}
