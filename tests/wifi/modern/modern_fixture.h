// A controller whose Mobile Hotspot attempt runs against a backend the
// test scripts call by call, with the engine's operations, the routes and
// the TUN lookup replaced: what the backend, the engine and the network
// are asked, in order, is written down.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/up_error.h"
#include "modernhotspot/op_error.h"
#include "wifi/support/controller_fixture.h"
#include "win/sim/network/network_testing.h"

namespace vx::wifi::testing {

// The answers a test gives, each by how many times it was asked before
// (0 for the first call); absent ones succeed.
struct ModernScript {
  std::function<Error(int call)> recover;
  std::function<Error(int call)> prepare;
  std::function<Error(int call)> start;
  // The start's error comes without a session (else with one), and a
  // start that succeeds hands over none.
  bool start_error_without_session = false;
  // Read only when the start gives no error, as the flag above is read only when it does. With
  // both left false, a session is handed over either way.
  bool start_without_session = false;
  // Takes the context as well, so a script can block in the stop until the caller's limit ends it
  // and then return the context's error.
  std::function<Error(const Context& ctx, int call)> stop;
  std::function<Error(int call)> session_release;
  std::function<Error(int call)> prepared_release;
  std::function<Error(int call)> prepared_abort;
  // Each status read; absent: on before a stop, off after it.
  std::function<Result<modernhotspot::Snapshot>(int call)> status;
};

// The record of calls, shared by the backend, its attempts and sessions.
class CallLog {
 public:
  // Records the call and returns how many came before it under the same name, in one locked step:
  // the first call gets 0, the next 1, and two threads cannot get the same number. The scripts are
  // passed this number.
  int Add(const std::string& name) {
    std::lock_guard lock(mu_);
    calls_.push_back(name);
    return counts_[name]++;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Looks the name up with find, because operator[] would insert an entry and cannot be used in a
  // const method. A name not yet logged counts as 0.
  int Count(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
  }
  // Drops the counts along with the names, so numbering starts at 0 again. A script that fails on
  // call 0 therefore fires once more after a clear, and the default status forgets an earlier
  // stop.
  void Clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
    counts_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, int> counts_;
};

// Shares the script and the log with the backend and reads the script at each call. A test can
// thus change the script's contents after the connect, and a session already handed out follows
// the change.
class ScriptedSession final : public ModernControllerSession {
 public:
  ScriptedSession(std::shared_ptr<ModernScript> script, std::shared_ptr<CallLog> log)
      : script_(std::move(script)), log_(std::move(log)) {}
  // Not logged, so client reads do not show up in the expected call lists.
  Result<std::vector<modernhotspot::Client>> Clients(const Context&) override {
    return std::vector<modernhotspot::Client>{};
  }
  Error Release(const Context&) override {
    const int n = log_->Add("Session.Release");
    return script_->session_release ? script_->session_release(n) : Error();
  }
  Result<modernhotspot::Snapshot> Status(const Context&) override {
    const int n = log_->Add("Session.Status");
    if (script_->status) return script_->status(n);
    modernhotspot::Snapshot s;
    // The default state is derived from the log: one recorded StopTethering is enough for off,
    // even if the script made that stop fail, because the call is logged before the script runs.
    // The count covers each session that shares this log.
    s.operational_state = log_->Count("Session.StopTethering") > 0 ? modernhotspot::kStateOff
                                                                   : modernhotspot::kStateOn;
    s.radio_state = modernhotspot::kRadioOn;
    s.wifi_match_count = 1;
    return s;
  }
  Error StopTethering(const Context& ctx) override {
    const int n = log_->Add("Session.StopTethering");
    return script_->stop ? script_->stop(ctx, n) : Error();
  }

 private:
  std::shared_ptr<ModernScript> script_;
  std::shared_ptr<CallLog> log_;
};

// Keeps plain pointers to the request list and mutex of the backend that made it, so that backend
// must outlive the attempt. The fixture holds it in backend_.
class ScriptedPrepared final : public ModernPreparedAttempt {
 public:
  ScriptedPrepared(std::shared_ptr<ModernScript> script, std::shared_ptr<CallLog> log,
                   std::vector<modernhotspot::StartRequest>* starts, std::mutex* mu)
      : script_(std::move(script)), log_(std::move(log)), starts_(starts), mu_(mu) {}
  Error Abort(const Context&) override {
    const int n = log_->Add("Prepared.Abort");
    return script_->prepared_abort ? script_->prepared_abort(n) : Error();
  }
  Error Release(const Context&) override {
    const int n = log_->Add("Prepared.Release");
    return script_->prepared_release ? script_->prepared_release(n) : Error();
  }
  ModernStartOutcome StartWithTUN(const Context&,
                                  const modernhotspot::StartRequest& request) override {
    const int n = log_->Add("Prepared.StartWithTUN");
    {
      // The lock covers only the append and is gone before the script runs, so a start script may
      // block or call Starts() without a deadlock. The request is kept even when the start then
      // fails.
      std::lock_guard lock(*mu_);
      starts_->push_back(request);
    }
    Error err = script_->start ? script_->start(n) : Error();
    ModernStartOutcome out{.session = nullptr, .error = err};
    // An error and a session can come back together, which is the default for a failing start: the
    // caller then has an error to report and a session still to release.
    // start_error_without_session leaves only the error.
    const bool session =
        err ? !script_->start_error_without_session : !script_->start_without_session;
    if (session) out.session = std::make_shared<ScriptedSession>(script_, log_);
    return out;
  }

 private:
  std::shared_ptr<ModernScript> script_;
  std::shared_ptr<CallLog> log_;
  std::vector<modernhotspot::StartRequest>* starts_;
  std::mutex* mu_;
};

class ScriptedModernBackend final : public ModernControllerBackend {
 public:
  ScriptedModernBackend(std::shared_ptr<ModernScript> script, std::shared_ptr<CallLog> log)
      : script_(std::move(script)), log_(std::move(log)) {}
  Error Close() override { return {}; }
  std::vector<modernhotspot::Diagnostic> Diagnostics() override { return {}; }
  // Logs and stores the request before asking the script, so Prepares() includes refused requests
  // too. A refusal carries no attempt; a success carries one that writes its starts into this
  // backend's list under this backend's mutex.
  ModernPrepareOutcome Prepare(const Context&,
                               const modernhotspot::PrepareRequest& request) override {
    const int n = log_->Add("Backend.Prepare");
    {
      std::lock_guard lock(mu_);
      prepares_.push_back(request);
    }
    if (Error err = script_->prepare ? script_->prepare(n) : Error()) {
      return {.attempt = nullptr, .error = err};
    }
    return {.attempt = std::make_shared<ScriptedPrepared>(script_, log_, &starts_, &mu_),
            .error = {}};
  }
  Error Recover(const Context&) override {
    const int n = log_->Add("Backend.Recover");
    return script_->recover ? script_->recover(n) : Error();
  }

  // Returns a copy made under the lock, so a test can go through it while the controller is still
  // making calls.
  std::vector<modernhotspot::PrepareRequest> Prepares() {
    std::lock_guard lock(mu_);
    return prepares_;
  }
  std::vector<modernhotspot::StartRequest> Starts() {
    std::lock_guard lock(mu_);
    return starts_;
  }

 private:
  std::shared_ptr<ModernScript> script_;
  std::shared_ptr<CallLog> log_;
  std::mutex mu_;
  std::vector<modernhotspot::PrepareRequest> prepares_;
  std::vector<modernhotspot::StartRequest> starts_;
};

// An OpError of `code` as the backend makes it.
inline Error Op(modernhotspot::ErrorCodeValue code,
                modernhotspot::Phase phase = modernhotspot::kPhaseStart) {
  // The cause repeats the code's text, so the code can be seen in the cause as well as in the
  // error's own code.
  return modernhotspot::MakeOpError(modernhotspot::ErrorCode(code), phase,
                                    MakeError(std::string(code.text)));
}

// An adapter with the name and description given, as a TUN appears.
inline win::sim::AdapterSpec TunNamed(const char* name, const char* description, bool up = true) {
  win::sim::AdapterSpec tun;
  tun.friendly_name = name;
  tun.description = description;
  // The virtual type and the cleared hardware flag mark a software adapter. Telling the program's
  // own TUN from others is left to the name and description the test passes.
  tun.if_type = win::IF_TYPE_PROP_VIRTUAL;
  tun.hardware = false;
  tun.oper_status = up ? win::IfOperStatusUp : win::IfOperStatusDown;
  return tun;
}

// The endpoint the scripted configuration names, and the TUN the replaced
// lookup finds.
inline constexpr const char* kEndpoint = "203.0.113.10";
// Handed out by the replaced find_tun only; nothing here adds an adapter with this index to the
// simulated machine.
inline constexpr uint32_t kTunIndex = 41;
inline constexpr const char* kTunGuidText = "{5A0C7D2E-1B3F-4A6D-9E8C-7F1A2B3C4D5E}";

// The engine's answers, each by call; absent ones succeed.
struct EngineScript {
  std::function<Error(int call)> prepare;
  std::function<Error(int call)> start;
  std::function<Error(int call)> finalize;
  std::function<Error(int call)> down;
  std::function<Error(int call)> routes;
  std::function<Error(int call)> find_tun;
  // Returns the whole inspection, not just an error, so a test can choose the level and code of
  // the report as well as the error beside it.
  std::function<winnet::ForeignTunInspection(int call)> foreign_tun;
};

class ModernAttemptTest : public ControllerTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }

  // A controller over the scripted backend and engine; `backend` "auto",
  // "modern" or "legacy". Each limit short enough for a test.
  Options ScriptedOptions(std::string backend = "auto") {
    // Starts from the common test options and replaces the seams. The lambdas capture the fixture
    // and read engine_ and legacy_result_ at call time, so a test may change the answers after the
    // controller is made, but the controller must not outlive the fixture.
    Options o = TestOptions();
    o.backend_mode = BackendMode(std::move(backend));
    o.seams.modern_backend = [this]() -> Result<std::shared_ptr<ModernControllerBackend>> {
      // Each request for a backend gets a new wrapper around the same backend_, so the recorded
      // requests and calls continue across wrappers.
      return std::shared_ptr<ModernControllerBackend>(
          std::make_shared<LockCheckingModernBackend>(backend_, rules_));
    };
    o.seams.capture_route_snapshot = [](const Context&, winnet::Manager*) {
      return winnet::RouteSnapshotCapture{};
    };
    AttemptOperations& a = o.seams.attempt;
    a.prepare_engine = [this](const Context&) -> Result<ModernEnginePreparation> {
      const int n = log_->Add("Engine.Prepare");
      if (Error err = engine_.prepare ? engine_.prepare(n) : Error()) return err;
      // Names a single endpoint, so a route lookup for this preparation's endpoints yields one
      // route.
      return ModernEnginePreparation{.capability = nullptr,
                                     .endpoints = {*IpAddress::Parse(kEndpoint)}};
    };
    a.start_engine = [this](const Context&, const ModernEnginePreparation&) {
      const int n = log_->Add("Engine.Start");
      return engine_.start ? engine_.start(n) : Error();
    };
    a.finalize_engine = [this](const engine::RouteProof&) {
      const int n = log_->Add("Engine.Finalize");
      return engine_.finalize ? engine_.finalize(n) : Error();
    };
    a.down_engine = [this] {
      const int n = log_->Add("Engine.Down");
      return engine_.down ? engine_.down(n) : Error();
    };
    a.resolve_routes = [this](const Context&, const std::vector<IpAddress>& endpoints)
        -> Result<std::vector<modernhotspot::PhysicalRoute>> {
      const int n = log_->Add("Routes");
      if (Error err = engine_.routes ? engine_.routes(n) : Error()) return err;
      std::vector<modernhotspot::PhysicalRoute> out;
      // Gives one route per endpoint, in the order asked, all over interface 12 and the same
      // gateway. An empty list of endpoints gives an empty list of routes, not an error.
      for (const IpAddress& e : endpoints) {
        out.push_back({.endpoint = e,
                       .interface_guid = "{00000000-0000-0000-0000-00000000000C}",
                       .interface_luid = 0x47000000000000,
                       .interface_index = 12,
                       .gateway = *IpAddress::Parse("192.168.1.1")});
      }
      return out;
    };
    a.foreign_tun_inspect = [this](const Context&, std::span<const winnet::ForeignTunDestination>) {
      const int n = log_->Add("ForeignTun");
      if (engine_.foreign_tun) return engine_.foreign_tun(n);
      return winnet::ForeignTunInspection{.report = {.level = winnet::ForeignTunLevel::kInactive,
                                                     .code = winnet::ForeignTunCode::kInactive},
                                          .error = {}};
    };
    // Finds the same TUN whether or not the engine was started or taken down. A test that has to
    // see an adapter disappear sets this seam to nullptr, as the cleanup proof test does, to get
    // the real lookup.
    a.find_tun = [this](const Context&) -> Result<winnet::Adapter> {
      const int n = log_->Add("FindTun");
      if (Error err = engine_.find_tun ? engine_.find_tun(n) : Error()) return err;
      winnet::Adapter tun;
      tun.friendly_name = "vudud";
      tun.description = "Wintun Userspace Tunnel";
      tun.guid = kTunGuidText;
      tun.index = kTunIndex;
      tun.up = true;
      return tun;
    };
    a.interface_kind_probe = [](uint32_t) -> Result<std::string> { return std::string("wifi"); };
    o.seams.limits.modern_retry_delay = std::chrono::milliseconds(20);
    // With a poll every 5 ms, 300 ms leaves room for up to about 60 looks before the proof gives
    // up.
    o.seams.limits.cleanup_proof = std::chrono::milliseconds(300);
    o.seams.limits.cleanup_proof_poll = std::chrono::milliseconds(5);
    // Only logs the call and returns legacy_result_, which is success unless a test sets it. A
    // fallback can thus be seen in the call order without a legacy hotspot being started.
    o.seams.steps.bring_up_legacy = [this](const Context&) {
      log_->Add("Legacy.BringUp");
      return legacy_result_;
    };
    o.seams.steps.preheal_legacy_handoff = [this](const Context&) {
      log_->Add("Legacy.Preheal");
      return Error();
    };
    return o;
  }

  // The calls of the backend, the engine and the legacy seams, in order,
  // leaving out the status reads.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    // Calls() on the log returns a copy, so moving the strings out of it leaves the log itself
    // intact.
    for (std::string& c : log_->Calls()) {
      if (c != "Session.Status") out.push_back(std::move(c));
    }
    return out;
  }

  // The controller events' operations and outcomes, "operation:outcome".
  std::vector<std::string> Operations() const {
    std::vector<std::string> out;
    for (const std::string& line : lines_.ControllerEvents()) {
      // Parsing without exceptions turns a malformed line into a discarded value, which is not an
      // object. The is_object test must come first, because value() throws on anything but an
      // object.
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_object() || j.value("operation", "") == "attempt") continue;
      out.push_back(j.value("operation", "") + ":" + j.value("outcome", ""));
    }
    return out;
  }

  // Declared before backend_, whose initializer uses both pointers; members are initialized in
  // this order. To change the script, assign to *script_: pointing script_ at a new object would
  // leave the backend reading the old one.
  std::shared_ptr<ModernScript> script_ = std::make_shared<ModernScript>();
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<ScriptedModernBackend> backend_ =
      std::make_shared<ScriptedModernBackend>(script_, log_);
  EngineScript engine_;
  Error legacy_result_;
};

}  // namespace vx::wifi::testing
