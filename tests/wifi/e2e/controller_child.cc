/*
 * Runs a real controller in a child process and drives it from the test over a line protocol. The
 * test's side writes commands to the child's standard input, where Host carries them out, and
 * replies come back as prefixed lines holding a kind and a JSON body. Steps, controller events and
 * holds arrive on the same stream unasked, so Await sorts them out while it looks for the reply it
 * wants. An attempt can be stopped at a named point and stays there until a "go" command. Lock
 * rule violations are gathered during the run and reported on quit.
 */
#include "controller_child.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/strcat.h"
#include "e2e_world.h"
#include "headset_lease.h"
#include "patient_manager.h"
#include "telemetry/reporter_fixture.h"
#include "wifi/controller/controller.h"
#include "wifi/modern/production_backend.h"
#include "wifi/support/controller_fixture.h"
#include "wifi/support/lock_checks.h"
#include "win/sim/sockets/sockets_testing.h"
#include "winnet/manager.h"

namespace vx::wifi::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Marks the protocol's lines; the reading side skips every line that does not begin with it.
constexpr std::string_view kPrefix = "e2e:";

// The engine's and the controller's own lines go to standard error: the
// child's standard output is the protocol.
void ToStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (!line.ends_with('\n')) std::fputc('\n', stderr);
}

// A production backend behind the lock checks.
ModernBackendFactory CheckedBackend(ModernBackendFactory make,
                                    std::shared_ptr<testing::LockRules> rules) {
  // The wrapping happens each time a backend is made, with one set of rules shared by all of them.
  // A failed make passes its error on unwrapped.
  return [make = std::move(make),
          rules = std::move(rules)]() -> Result<std::shared_ptr<ModernControllerBackend>> {
    auto backend = make();
    if (!backend.ok()) return backend.error();
    return std::shared_ptr<ModernControllerBackend>(
        std::make_shared<testing::LockCheckingModernBackend>(*backend, rules));
  };
}

// The controller and the commands the test sends it.
class Host {
 public:
  // The arguments are positional, in the order the constructor of ControllerChild passes them. "-"
  // stands for an empty value and is turned back here.
  explicit Host(const std::vector<std::string>& args) {
    Options o;
    o.engine.server = args.at(0);
    o.engine.clash_api = args.at(1);
    o.backend_mode = BackendMode(args.at(2));
    hold_ = args.at(3) == "-" ? "" : args.at(3);
    const auto recovery_every = std::chrono::milliseconds(std::stoll(args.at(4)));
    const auto sync_every = std::chrono::milliseconds(std::stoll(args.at(5)));
    // Done before the controller is made. A failure does not stop the child; it becomes the error
    // of the "ready" reply.
    if (args.at(6) != "-") host_sockets_ = win::sim::UseHostSockets(args.at(6));
    o.engine.machine_id = "m-e2e0001";
    o.engine.version = "1.9.12";
    o.engine.locale = "zh-CN";
    o.engine.console = ToStderr;
    o.engine.reporter.spool_path = "";
    o.engine.reporter.client_log = std::make_shared<telemetry::RecordingClientLog>();
    o.engine.reporter.upload_retry_waits = {};
    // Returns at once without an error, so config retries follow each other with no pause.
    o.engine.client.config_retry_wait = [](const Context&, SteadyDuration) { return Error(); };
    // The time probe waits its whole limit only for the members that drop
    // UDP.
    o.engine.failover.udp_timeout = 1000ms;
    o.engine.failover.delay_target = "https://connectivity.example/generate_204";
    if (sync_every.count() > 0) o.engine.sync_every = sync_every;
    if (recovery_every.count() > 0) o.seams.recovery_every = recovery_every;
    // The controller's lock rules hold for the whole run: every call to
    // the network, the proxy engine and the backends is checked.
    o.seams.locks = locks_;
    o.seams.network = std::make_shared<testing::LockCheckingManager>(PatientManager(), rules_);
    // Recovery gets a manager of its own on each call, but it reports to the same rules as the
    // main one.
    o.seams.recovery_network = [rules = rules_] {
      return std::shared_ptr<winnet::Manager>(
          std::make_shared<testing::LockCheckingManager>(PatientManager(), rules));
    };
    o.engine.proxy_engine =
        std::make_shared<testing::LockCheckingProxyEngine>(engine::EmbeddedProxyEngine(), rules_);
    o.seams.modern_backend = CheckedBackend(NewProductionModernControllerBackend, rules_);
    o.seams.gateway_pins_backend = CheckedBackend(NewProductionGatewayPinsBackend, rules_);
    o.seams.console = [this](std::string_view line) {
      ToStderr(line);
      static constexpr std::string_view kEvent = "[wifi] controller_event=";
      if (!line.starts_with(kEvent)) return;
      line.remove_prefix(kEvent.size());
      // With exceptions turned off, a line that does not parse comes back discarded and is
      // dropped.
      json event = json::parse(line, nullptr, false);
      if (event.is_discarded()) return;
      // Told before the hold, so the reader has the event on record by the time it learns of the
      // stop. The hold's name is built from both fields, as in "event:connect:ok" for operation
      // "connect" and outcome "ok".
      Say("event", event);
      HoldAt(StrCat("event:", event.value("operation", ""), ":", event.value("outcome", "")));
    };
    o.seams.attempt_step = [this](std::string_view step) {
      Say("step", json(std::string(step)));
      HoldAt(step);
    };
    ctl_ = Controller::New(std::move(o));
    json ready = Answer({});
    if (args.at(6) != "-" && !host_sockets_) ready["error"] = "no host sockets in " + args.at(6);
    Say("ready", ready);
  }

  ~Host() {
    // The operation threads use the controller, so they are joined before it goes. After a normal
    // Serve the list is already empty and nothing is joined twice.
    for (std::jthread& t : ops_) t.join();
    ctl_.reset();
  }

  // Reads commands until the input ends or "quit".
  int Serve() {
    for (std::string line; std::getline(std::cin, line);) {
      // Only the first blank separates: "lease sta 0a:1b" gives the command "lease" and the
      // argument "sta 0a:1b".
      const std::size_t blank = line.find(' ');
      const std::string command = line.substr(0, blank);
      const std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
      if (command == "up") {
        // Operations run on their own threads so that this loop can still read "go", "down" or
        // "status" while an attempt is held.
        ops_.emplace_back([this, arg] { Say("up", Answer(ctl_->UpMode(arg))); });
      } else if (command == "down") {
        // Read before the thread starts; read later, it might already include this disconnect's
        // own change, and a quick disconnect would then go unnoticed until the wait's limit.
        const uint64_t epoch = ControllerTestPeer::IntentOf(*ctl_).down_epoch;
        ops_.emplace_back([this] { Say("down", Answer(ctl_->Down())); });
        WaitForDownIntent(epoch);
        // The "down" reply may be written before this line when the disconnect is quick; the
        // reader keeps it for later.
        Say("down-started", json::object());
      } else if (command == "change-ip") {
        ops_.emplace_back([this] { Say("change-ip", Answer(ctl_->ChangeGatewayIP())); });
      } else if (command == "detect") {
        ops_.emplace_back([this] { Say("detect", Answer(ctl_->DetectGatewayDevices())); });
      } else if (command == "reset") {
        ops_.emplace_back([this] { Say("reset", Answer(ctl_->ResetOfflineRecovery())); });
      } else if (command == "cancel-intent") {
        // What a disconnect marks before it waits for the operation lock.
        ControllerTestPeer::SetCancelRequested(*ctl_);
        Say("cancel-intent", json::object());
      } else if (command == "status") {
        Say("status", Answer({}));
      } else if (command == "lease") {
        ops_.emplace_back([this, arg] { Say("lease", TakeLease(arg)); });
      } else if (command == "events") {
        Say("events", EventsJson());
      } else if (command == "go" || command == "hold") {
        // "go" lets the held attempt run on and, with an argument, arms the next hold under the
        // same lock, so the attempt cannot slip past it. "hold" arms a point without releasing
        // anything.
        std::lock_guard lock(hold_mu_);
        if (command == "go") released_ = true;
        if (!arg.empty()) hold_ = arg;
        hold_cv_.notify_all();
      } else if (command == "quit") {
        break;
      }
    }
    // Running commands must be able to finish, so a held one needs its "go" before the quit. The
    // controller is torn down before the violations are read, which puts its shutdown under the
    // lock checks as well.
    for (std::jthread& t : ops_) t.join();
    ops_.clear();
    ctl_.reset();
    Say("quit", {{"lock_violations", rules_->Violations()}});
    return 0;
  }

 private:
  void Say(std::string_view kind, const json& body) {
    // One write, starting a line of its own: the reporter prints its
    // lines on standard output too.
    std::lock_guard lock(out_mu_);
    // The dump escapes line breaks inside strings, keeping each message on one line, and replaces
    // invalid UTF-8 where it would otherwise throw.
    const std::string line = StrCat(
        "\n", kPrefix, kind, " ", body.dump(-1, ' ', false, json::error_handler_t::replace), "\n");
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

  // An empty error gives the text "", which the reader takes as success. The status is read after
  // the operation has returned.
  json Answer(const Error& err) {
    return {{"error", err ? err.text() : ""}, {"status", StatusJson(ctl_->Status())}};
  }

  // Told on the attempt's own task, under its operation lock: holding
  // here holds the attempt. `point` is a step, or "event:<operation>:
  // <outcome>" for a controller event.
  void HoldAt(std::string_view point) {
    std::unique_lock lock(hold_mu_);
    // "point#n": the n-th time it is reached.
    const std::size_t hash = hold_.find('#');
    if (hold_.empty() || point != std::string_view(hold_).substr(0, hash)) return;
    // With "node_ready#2" armed, the first arrival counts 1 and passes, and the second counts 2
    // and stops.
    if (hash != std::string::npos && ++hold_seen_ < std::stoi(hold_.substr(hash + 1))) return;
    // Disarmed before the wait, so one arming stops one arrival and a name that comes with "go" is
    // not wiped out.
    hold_.clear();
    hold_seen_ = 0;
    released_ = false;
    // Said with hold_mu_ still locked. A "go" sent in answer cannot take the lock until the wait
    // below gives it up, so its release is not lost to the reset above.
    Say("held", json(std::string(point)));
    hold_cv_.wait(lock, [&] { return released_; });
    released_ = false;
  }

  // A disconnect is under way once it has marked its intent (and cancelled
  // the attempt); it then waits for the operation lock. One that found
  // nothing to do may be over before it is seen: its epoch moved.
  void WaitForDownIntent(uint64_t epoch_before) {
    // After 30 s it returns all the same, and "down-started" is then sent without the intent
    // having been seen.
    const auto until = SteadyClock::now() + 30s;
    for (;;) {
      const ControllerTestPeer::Intent now = ControllerTestPeer::IntentOf(*ctl_);
      if (now.down_active || now.down_epoch != epoch_before || SteadyClock::now() >= until) return;
      std::this_thread::sleep_for(1ms);
    }
  }

  // "<station> <mac>".
  json TakeLease(const std::string& arg) {
    const std::size_t blank = arg.find(' ');
    Result<HeadsetLease> lease = LeaseFromHostedNetwork(
        arg.substr(0, blank), blank == std::string::npos ? "" : arg.substr(blank + 1));
    if (!lease.ok()) return {{"error", lease.error().text()}};
    return {{"error", ""},         {"address", lease->address},
            {"mask", lease->mask}, {"router", lease->router},
            {"dns", lease->dns},   {"lease_seconds", lease->lease_seconds}};
  }

  json EventsJson() {
    telemetry::ReporterCore& core = telemetry::ReporterTestPeer::Core(ctl_->Telemetry());
    // The reporter's own lock is kept while both spools are copied, so neither changes during the
    // reading.
    std::lock_guard lock(core.mu);
    json engine = json::array();
    for (const telemetry::SpoolEntry& entry : core.spool) {
      const telemetry::Event& e = entry.event;
      engine.push_back({{"step", e.step},
                        {"result", e.result},
                        {"error_code", e.error_code},
                        {"message", e.error_msg},
                        {"extra", e.extra}});
    }
    json funnel = json::array();
    for (const telemetry::QueuedFunnelEvent& q : core.funnel.spool) {
      funnel.push_back({{"name", q.event.event_name}, {"attributes", q.event.attributes}});
    }
    return {{"engine", engine}, {"funnel", funnel}};
  }

  // Must stay ahead of rules_, whose initializer reads it.
  std::shared_ptr<ControllerLocks> locks_ = std::make_shared<ControllerLocks>();
  std::shared_ptr<testing::LockRules> rules_ = std::make_shared<testing::LockRules>(locks_);
  std::unique_ptr<Controller> ctl_;
  std::mutex out_mu_;
  std::mutex hold_mu_;
  std::condition_variable hold_cv_;
  std::string hold_;  // guarded by hold_mu_
  // How often the armed "point#n" has been reached so far.
  int hold_seen_ = 0;
  bool released_ = false;
  // Touched only by the thread that runs Serve and the destructor, so it needs no lock.
  std::vector<std::jthread> ops_;
  bool host_sockets_ = false;
};

}  // namespace

// Args: base URL, local API address, backend mode, the step to hold ("-"
// for none), recovery period and sync period in milliseconds (0: the
// program's), the network namespace of host sockets ("-" for none).
VX_TEST_CHILD(e2e_controller) {
  if (args.size() != 7) return 2;
  Host host(args);
  return host.Serve();
}

ControllerChild::ControllerChild(const World& world, const ChildConfig& config) {
  child_ = std::make_unique<vx::testing::RunningChild>(
      "e2e_controller",
      std::vector<std::string>{world.base_url(), world.clash_api(), config.backend,
                               config.hold_step.empty() ? "-" : config.hold_step,
                               std::to_string(config.recovery_every.count()),
                               std::to_string(config.sync_every.count()),
                               config.host_sockets_netns.empty() ? "-" : config.host_sockets_netns},
      /*capture_output=*/true, /*give_input=*/true);
  // A child that did not start leaves ready_ as it was, with nothing awaited.
  if (!child_->started()) return;
  ready_ = Await("ready");
}

ControllerChild::~ControllerChild() = default;

// Returns the next reply of `kind`, or an empty one when time runs out or no line comes. Replies
// of other kinds are put aside in early_ and handed out, oldest first, to the calls that ask for
// them. Steps, events and holds are recorded on the way, whatever was asked for.
ChildReply ControllerChild::Await(const std::string& kind, std::chrono::milliseconds limit) {
  for (auto it = early_.begin(); it != early_.end(); ++it) {
    if (it->first == kind) {
      ChildReply r = std::move(it->second);
      early_.erase(it);
      return r;
    }
  }
  // One deadline covers the whole call, so a stream of other lines does not extend it.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    std::optional<std::string> line = child_->ReadLine(left);
    if (!line) return {};
    if (!line->starts_with(kPrefix)) continue;
    const std::size_t blank = line->find(' ');
    // From "e2e:up {...}" this takes "up", the text between the prefix and the first blank.
    const std::string got = line->substr(kPrefix.size(), blank - kPrefix.size());
    json body = json::parse(line->substr(blank + 1), nullptr, false);
    if (got == "step") {
      steps_.push_back(body.get<std::string>());
      continue;
    }
    if (got == "event") {
      events_.push_back(std::move(body));
      continue;
    }
    if (got == "held") {
      // Remembered even when another reply is awaited, so that a later AwaitHeld does not wait for
      // a line already read.
      held_ = body.get<std::string>();
      if (kind == "held") return {.received = true, .body = body};
      continue;
    }
    ChildReply r{.received = true, .body = body};
    if (body.is_object()) {
      r.error = body.value("error", "");
      if (body.contains("status")) r.status = body["status"];
    }
    if (got == kind) return r;
    early_.emplace_back(got, std::move(r));
  }
}

ChildReply ControllerChild::Call(const std::string& command, const std::string& kind) {
  if (!child_->WriteLine(command)) return {};
  return Await(kind);
}

ChildReply ControllerChild::Up(const std::string& mode) { return Call("up " + mode, "up"); }
void ControllerChild::StartUp(const std::string& mode) { child_->WriteLine("up " + mode); }
ChildReply ControllerChild::AwaitUp() { return Await("up"); }
ChildReply ControllerChild::Down() {
  StartDown();
  return AwaitDown();
}
void ControllerChild::StartDown() {
  // Returns once the child has answered that the disconnect is under way, so what the test does
  // next comes after the intent rather than racing with it.
  if (child_->WriteLine("down")) (void)Await("down-started");
}
ChildReply ControllerChild::AwaitDown() { return Await("down"); }
ChildReply ControllerChild::Reset() { return Call("reset", "reset"); }
ChildReply ControllerChild::ChangeGatewayIP() { return Call("change-ip", "change-ip"); }
ChildReply ControllerChild::DetectGatewayDevices() { return Call("detect", "detect"); }
ChildReply ControllerChild::Status() { return Call("status", "status"); }
namespace {

// Asks for the status until `done` holds for it or `limit` passes; the
// last answer.
template <class Done>
ChildReply PollStatus(ControllerChild& child, std::chrono::milliseconds limit, Done done) {
  // Asks at least once, even with a limit of zero. On a timeout the last status comes back
  // although it does not match, so the caller has to check it.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    ChildReply now = child.Status();
    if (!now.received || done(now.status) || std::chrono::steady_clock::now() >= until) {
      return now;
    }
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

ChildReply ControllerChild::AwaitState(const std::string& state, std::chrono::milliseconds limit) {
  return PollStatus(*this, limit, [&](const json& s) { return s.value("state", "") == state; });
}
ChildReply ControllerChild::AwaitClients(int clients, std::chrono::milliseconds limit) {
  // A missing count reads as -1, so waiting for 0 clients is not satisfied by a status that lacks
  // the field.
  return PollStatus(*this, limit, [&](const json& s) { return s.value("clients", -1) == clients; });
}
void ControllerChild::MarkCancelRequested() { (void)Call("cancel-intent", "cancel-intent"); }
ChildReply ControllerChild::Lease(const std::string& station, const std::string& mac) {
  return Call("lease " + station + " " + mac, "lease");
}
nlohmann::json ControllerChild::Events() { return Call("events", "events").body; }

std::vector<std::string> ControllerChild::ReadyBackends() {
  std::vector<std::string> out;
  for (const json& e : Events().value("funnel", json::array())) {
    if (e.value("name", "") != "wifi_ready") continue;
    const json& a = e.value("attributes", json::object());
    // Without a backend string the whole attribute set is listed instead, so a failed comparison
    // shows what was sent.
    out.push_back(a.contains("backend") && a["backend"].is_string()
                      ? a["backend"].get<std::string>()
                      : a.dump());
  }
  return out;
}

// Every round starts from a fresh, complete list, so nothing is counted twice. At the limit it
// returns what it has, possibly fewer than `n`.
json ControllerChild::EngineEvents(const std::string& step, std::size_t n,
                                   std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    json found = json::array();
    for (const json& e : Events().value("engine", json::array())) {
      if (e.value("step", "") == step) found.push_back(e);
    }
    if (found.size() >= n || std::chrono::steady_clock::now() >= until) return found;
    std::this_thread::sleep_for(10ms);
  }
}

// Covers only the events already read from the child, since they are collected while some reply is
// awaited.
std::vector<std::string> ControllerChild::Operations(const std::string& operation) const {
  std::vector<std::string> out;
  for (const json& e : events_) {
    if (e.value("operation", "") == operation) {
      out.push_back(e.value("outcome", "") + " " + e.value("reason", ""));
    }
  }
  return out;
}

bool ControllerChild::AwaitHeld(std::chrono::milliseconds limit) {
  if (!held_.empty()) return true;
  return Await("held", limit).received;
}

void ControllerChild::Release(const std::string& next) {
  // Cleared before the command goes out, so the next AwaitHeld waits for a new stop and does not
  // return on this one.
  held_.clear();
  child_->WriteLine(next.empty() ? "go" : "go " + next);
}

void ControllerChild::Kill() { child_->Kill(); }

int ControllerChild::Quit() {
  // If the child no longer takes input, the violations go unchecked and only its exit code is
  // returned.
  if (child_->WriteLine("quit")) {
    const ChildReply quit = Await("quit");
    const json violations = quit.body.value("lock_violations", json::array());
    EXPECT_TRUE(violations.empty()) << "lock rule violations: " << violations.dump();
  }
  return child_->Wait();
}

}  // namespace vx::wifi::e2e
