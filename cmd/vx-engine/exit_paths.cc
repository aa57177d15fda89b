/*
 * Takes the program down in a fixed order: the link or tunnel first, then the telemetry within a
 * time limit. The exit actions return when done and leave ending the process to their caller,
 * while the interrupt watchers print a line and finish through EndProcess. Each closure shares
 * ownership of its controller or engine, so the object outlives a wait that gave up on it.
 */
#include "vx-engine/exit_paths.h"

#include <cstdio>
#include <cstdlib>

namespace vx::cmd {
namespace {

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

}  // namespace

void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers and need not write out buffered streams, hence
  // the flushes before it.
  std::_Exit(code);
}

void FlushControllerTelemetry(wifi::Controller& ctl, SteadyDuration limit) {
  // A fresh context, so an interrupt that already cancelled another one does not cut this upload
  // short.
  auto [ctx, cancel] = WithTimeout(Context(), limit);
  if (Error err = ctl.FlushTelemetry(ctx)) {
    std::fprintf(stderr, "[vx-engine] telemetry flush deferred to spool replay: %s\n",
                 err.text().c_str());
  }
}

void EmitFallbackAppExited(wifi::Controller& ctl) {
  (void)ctl.Telemetry().EmitFunnel(
      "app_exited",
      {{"last_screen", "support"}, {"terminal_stage", "unknown"}, {"uptime_bucket", "unknown"}});
}

void AppStopSequence(wifi::Controller& ctl, SteadyDuration flush_limit) {
  // Emitted before the flush so that the last upload can include it.
  EmitFallbackAppExited(ctl);
  (void)ctl.Down();
  FlushControllerTelemetry(ctl, flush_limit);
}

std::function<void()> AppExitAction(std::shared_ptr<wifi::Controller> ctl,
                                    SteadyDuration flush_limit) {
  return [ctl = std::move(ctl), flush_limit] { AppStopSequence(*ctl, flush_limit); };
}

std::function<void()> WifiExitAction(std::shared_ptr<wifi::Controller> ctl,
                                     SteadyDuration flush_limit) {
  return [ctl = std::move(ctl), flush_limit] {
    (void)ctl->Down();
    FlushControllerTelemetry(*ctl, flush_limit);
  };
}

std::function<void()> AppInterruptWatcher(std::shared_ptr<wifi::Controller> ctl,
                                          SteadyDuration flush_limit) {
  return [ctl = std::move(ctl), flush_limit] {
    Say("\n[vx-engine] 收到退出信号，拆除 WiFi 链路...\n");
    AppStopSequence(*ctl, flush_limit);
    EndProcess(0);
  };
}

std::function<void()> ServeInterruptWatcher(std::shared_ptr<engine::Engine> engine,
                                            SteadyDuration close_limit) {
  return [engine = std::move(engine), close_limit] {
    Say("\n[vx-engine] 收到退出信号，断开隧道...\n");
    (void)engine->Down();
    // The limit starts only after Down has returned, so it bounds the reporter's close and not the
    // teardown.
    auto [closing, cancel] = WithTimeout(Context(), close_limit);
    (void)engine->Telemetry().CloseContext(closing);
    EndProcess(0);
  };
}

}  // namespace vx::cmd
