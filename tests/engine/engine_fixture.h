// Shared helpers of the engine tests: an engine on a fresh simulated
// machine whose console lines and telemetry events the test reads, a peer
// that drives its transitions, and fakes of what a connect leaves with it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/sim_machine.h"
#include "telemetry/reporter_fixture.h"

namespace vx::engine {

using namespace std::chrono_literals;

struct EngineTestPeer {
  using Attempt = Engine::Attempt;
  using Dataplane = Engine::Dataplane;

  static Result<Attempt> BeginPreparation(Engine& e, const Context& ctx) {
    return e.BeginPreparation(ctx);
  }
  static bool StorePrepared(Engine& e, uint64_t epoch, const RunHandle& run,
                            std::shared_ptr<Prepared> prepared) {
    return e.StorePrepared(epoch, run, std::move(prepared));
  }
  static bool RecordDataplane(Engine& e, uint64_t epoch, const RunHandle& run, Dataplane d) {
    return e.RecordDataplane(epoch, run, std::move(d));
  }
  static bool RecordConnected(Engine& e, uint64_t epoch, const RunHandle& run, std::string node,
                              std::shared_ptr<UsageReport> traffic) {
    return e.RecordConnected(epoch, run, std::move(node), std::move(traffic));
  }
  static Error CancelUp(Engine& e, uint64_t generation, const Error& cause) {
    return e.CancelUp(generation, cause);
  }
  static Error FailUp(Engine& e, uint64_t generation, std::string_view code, const Error& cause) {
    return e.FailUp(generation, code, cause);
  }
  static void SetQuota(Engine& e, int64_t left, int64_t used) { e.SetQuota(left, used); }
  static void EmitNodeProbe(Engine& e, const ProbeEvent& event) { e.EmitNodeProbe(event); }
  static void EmitTrafficReport(Engine& e, bool ok, std::string_view code, const Error& err,
                                int64_t delta, int64_t total, bool deduplicated) {
    e.EmitTrafficReport(ok, code, err, delta, total, deduplicated);
  }
  static uint64_t Epoch(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.epoch_;
  }
  // The generation moves on without ending anything (what no caller does
  // today), to reach a step's staleness check.
  static void AdvanceEpoch(Engine& e) {
    std::lock_guard lock(e.mu_);
    ++e.epoch_;
  }
  static engine::Status Stored(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.status_;
  }
  static bool HoldsPrepared(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.prepared_ != nullptr;
  }
  static bool HoldsInstance(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.instance_ != nullptr;
  }
  static billing::Client Client(Engine& e) { return e.CurrentClient(); }
  static std::string ClashAPI(Engine& e) {
    std::lock_guard lock(e.mu_);
    return e.opts_.clash_api;
  }
};

// A proxy engine instance that counts its closes.
class FakeInstance : public ProxyInstance {
 public:
  explicit FakeInstance(Error close_error = {}) : close_error_(std::move(close_error)) {}
  Error Start() override { return {}; }
  Error Close() override {
    ++closes_;
    return close_error_;
  }
  int closes() const { return closes_.load(); }

 private:
  Error close_error_;
  std::atomic<int> closes_{0};
};

// A usage report that answers as told, or waits for its context to end.
class FakeUsageReport : public UsageReport {
 public:
  explicit FakeUsageReport(Error answer = {}, bool hold = false)
      : answer_(std::move(answer)), hold_(hold) {}
  Error Report(const Context& ctx) override {
    ++reports_;
    if (hold_) {
      ctx.WaitUntil(SteadyTime::max());
      return ctx.Err();
    }
    return answer_;
  }
  int reports() const { return reports_.load(); }

 private:
  Error answer_;
  bool hold_;
  std::atomic<int> reports_{0};
};

// Console lines, as the engine hands them over.
class ConsoleCapture {
 public:
  ConsoleSink Sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool Has(std::string_view line) const {
    for (const std::string& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Nothing listens there: a request a test did not arrange fails at once.
inline constexpr const char* kNoService = "http://127.0.0.1:1";

class EngineTest : public testing::SimMachineTest {
 protected:
  // Options of a test engine: the test identity, console lines kept,
  // events kept in memory (no spool, no client log files) and service
  // retries answered at once.
  Options TestOptions(std::string server = kNoService) {
    Options o;
    o.server = std::move(server);
    o.machine_id = "m-0001";
    o.version = "1.9.12";
    o.locale = "zh-CN";
    o.build_commit = "abc1234";
    o.console = console_.Sink();
    o.reporter.spool_path = "";
    o.reporter.client_log = std::make_shared<telemetry::RecordingClientLog>();
    o.reporter.upload_retry_waits = {};
    o.client.config_retry_wait = [](const Context&, SteadyDuration) { return Error(); };
    return o;
  }

  std::unique_ptr<Engine> Make(Options o) { return Engine::New(std::move(o)); }
  std::unique_ptr<Engine> Make() { return Make(TestOptions()); }

  // The engine events recorded and not acknowledged, oldest first.
  static std::vector<telemetry::Event> Events(const Engine& e) {
    telemetry::ReporterCore& core = telemetry::ReporterTestPeer::Core(e.Telemetry());
    std::lock_guard lock(core.mu);
    std::vector<telemetry::Event> out;
    for (const telemetry::SpoolEntry& entry : core.spool) out.push_back(entry.event);
    return out;
  }
  static std::vector<telemetry::Event> EventsOf(const Engine& e, std::string_view step) {
    std::vector<telemetry::Event> out;
    for (telemetry::Event& ev : Events(e)) {
      if (ev.step == step) out.push_back(std::move(ev));
    }
    return out;
  }

  ConsoleCapture console_;
};

}  // namespace vx::engine
