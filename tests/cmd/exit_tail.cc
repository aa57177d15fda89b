/*
 * Runs the closing phase of app mode or headless Wi-Fi mode in a child process, which a test
 * steers and follows through its output. The child swaps the controller's bring-up and teardown
 * steps for ones that drive a tunnel engine, and marks progress with exact lines. On the parent
 * side, ModeTail passes the limits and flags as arguments and gathers the child's lines into one
 * growing list; Ready has to succeed before a test relies on the tunnel. The free functions at the
 * end inspect uploads and leftover adapter state, or post an event to the running control API.
 */
#include "cmd/exit_tail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "api/control_token.h"
#include "base/context.h"
#include "base/fs.h"
#include "cmd/engine_program.h"
#include "devservice/log_routes.h"
#include "engine/engine.h"
#include "engine/status.h"
#include "net/http_client.h"
#include "support/control_api_client.h"
#include "vx-engine/app_control_api.h"
#include "vx-engine/app_exits.h"
#include "vx-engine/controller_options.h"
#include "vx-engine/engine_options.h"
#include "vx-engine/interrupt_context.h"
#include "vx-engine/run_flags.h"
#include "vx-engine/wifi_session.h"
#include "wifi/controller/options.h"
#include "winnet/adapter.h"

namespace vx::cmd::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMachineId = "m-exit0001";
constexpr const char* kTunJournal = "C:\\ProgramData\\VivuZaruvuVeDa\\tun-adapter-state.json";

// The parent waits for these lines while the child is still running. Output to a pipe is normally
// buffered in full, so without the flush a marker could stay unseen until the wait times out.
void Say(const std::string& line) {
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// The scripted hotspot attempt over a tunnel of its own.
void ScriptAttempt(wifi::Options& o, const RunFlags& flags) {
  engine::Options tunnel_options = EngineOptionsOf(flags);
  tunnel_options.machine_id = kMachineId;
  // The controller's reporter owns the data folder's spools.
  tunnel_options.reporter.spool_path = "";
  // Both steps below hold a share of this engine, so it outlives this function and the teardown
  // acts on the same tunnel that the bring-up raised.
  std::shared_ptr<engine::Engine> tunnel = engine::Engine::New(std::move(tunnel_options));
  o.seams.steps.bring_up = [tunnel](const Context&) {
    Error err = tunnel->Up();
    if (!err) Say("brought-up");
    return err;
  };
  o.seams.steps.teardown = [tunnel](std::string_view reason) {
    // Sampled before Down(), since afterwards a teardown that had work to do would look the same
    // as one that found the tunnel idle.
    const bool connected = tunnel->Status().state == engine::kStateConnected;
    Say("teardown " + std::string(reason) + (connected ? " connected" : " idle"));
    Error err = tunnel->Down();
    Say("teardown-done " + std::string(reason));
    return err;
  };
}

[[noreturn]] void RunAppTail(std::shared_ptr<wifi::Controller> ctl, const RunFlags& flags,
                             const ExitLimits& limits) {
  ctl->PrimeTelemetryToken();
  Result<std::string> token = api::NewControlToken();
  // Each setup stage ends with its own code (3 token, 4 bind or save, 5 listening), so the value
  // from WaitForEnd tells which one failed; 2 means bad arguments.
  if (!token.ok()) std::_Exit(3);
  AppExits exits(ctl, limits);
  auto server = NewAppControlApi(flags.serve_addr, *token, ctl, exits.ExitHandler());
  // The || stops at the first error, so a failed bind does not save a token.
  if (server->Bind() || api::PersistControlToken(server->secret())) std::_Exit(4);
  // The detached thread borrows the local server by reference. That holds only because this
  // function never returns, so the local is not destroyed under it.
  std::thread([&server] { (void)server->Serve(); }).detach();
  // "ready" must come after this wait, because the parent posts to /up as soon as it reads that
  // line.
  if (!server->WaitUntilListening(30s)) std::_Exit(5);
  Say("ready");
  exits.WaitInBrowser();
  exits.StopAndEnd();
}

// Args: mode, the exit action's and the flush's limits and -duration in
// milliseconds, then the program's flags.
VX_TEST_CHILD(mode_tail) {
  if (args.size() < 4) return 2;
  // Its lines in order on the one output the test reads.
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  // As the program's entry does, before any thread.
  InstallInterruptRelay();
  const ExitLimits limits{.action = std::chrono::milliseconds(std::stoll(args[1])),
                          .flush = std::chrono::milliseconds(std::stoll(args[2]))};
  const std::chrono::milliseconds duration(std::stoll(args[3]));
  auto parsed = ParseRunFlags({args.begin() + 4, args.end()}, {.server = "", .pass = "40962751"});
  if (!parsed.ok()) return 2;
  wifi::Options o = ControllerOptionsOf(*parsed, kMachineId);
  ScriptAttempt(o, *parsed);
  std::shared_ptr<wifi::Controller> ctl = wifi::Controller::New(std::move(o));
  // RunAppTail does not return, so the moved-from ctl never reaches the line below. Any mode other
  // than "app" takes the Wi-Fi path.
  if (args[0] == "app") RunAppTail(std::move(ctl), *parsed, limits);
  RunWifiSession(std::move(ctl), duration, limits);
}

}  // namespace

// If the PC does not start, pc_ and child_ stay null: Ready() then returns false and pid() gives
// -1, but service() and child() must not be called.
ModeTail::ModeTail(const TailConfig& config) : config_(config) {
  auto pc = vx::testing::ConnectablePc::Start();
  if (!pc.ok()) {
    ADD_FAILURE() << "connectable PC: " << pc.error().text();
    return;
  }
  pc_ = std::move(*pc);
  api_ = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  // The order is a contract with mode_tail, which reads the first four by position and parses the
  // rest as flags. App mode with default limits gives "app", "4000", "3000", "0", then "-server"
  // and the others.
  std::vector<std::string> args = {config.mode,
                                   std::to_string(config.limits.action.count()),
                                   std::to_string(config.limits.flush.count()),
                                   std::to_string(config.duration.count()),
                                   "-server",
                                   pc_->server(),
                                   "-serve-addr",
                                   api_,
                                   "-machine",
                                   kMachineId};
  child_ = std::make_unique<vx::testing::RunningChild>("mode_tail", args, /*capture_output=*/true);
}

// Members are destroyed in reverse order of declaration, so the child goes before the PC it talks
// to, and the PC before the machine.
ModeTail::~ModeTail() = default;

bool ModeTail::Ready() {
  if (!child_ || !child_->started()) return false;
  if (config_.mode == "app") {
    if (!WaitForLine("ready")) {
      ADD_FAILURE() << "the app tail did not serve: " << ::testing::PrintToString(lines_);
      return false;
    }
    auto up = vx::testing::CallControlApi(api_, "POST", "/up");
    if (up.status != 200) {
      ADD_FAILURE() << "/up: " << up.status << " " << up.error << up.body;
      return false;
    }
  }
  if (!WaitForLine("brought-up")) {
    ADD_FAILURE() << "the tunnel did not connect: " << ::testing::PrintToString(lines_);
    return false;
  }
  return true;
}

// Lines already read count too, so waiting again for a line seen earlier returns at once. The
// limit applies to each read, not to the whole wait.
bool ModeTail::WaitForLine(const std::string& line, std::chrono::milliseconds limit) {
  if (Count(line) > 0) return true;
  while (auto got = child_->ReadLine(limit)) {
    lines_.push_back(*got);
    if (*got == line) return true;
  }
  return false;
}

// Drains the output before waiting, because a child blocked on a full pipe could not exit.
int ModeTail::WaitForEnd(std::chrono::milliseconds limit) {
  while (auto got = child_->ReadLine(limit)) lines_.push_back(*got);
  return child_->Wait(limit);
}

std::string ModeTail::Last(std::size_t n) const {
  std::string out;
  // The comparison keeps the unsigned subtraction from wrapping: with n = 40, 55 lines start at
  // index 15 and 10 lines start at 0.
  for (std::size_t i = lines_.size() > n ? lines_.size() - n : 0; i < lines_.size(); ++i) {
    out += "\n  " + lines_[i].substr(0, 300);
  }
  return out;
}

int ModeTail::Count(const std::string& line) const {
  return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
}

bool ModeTail::Printed(const std::string& prefix) const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const std::string& l) { return l.starts_with(prefix); });
}

namespace {

// One event carried by two uploads gives one screen with once_per_id and two without. Events
// lacking an id cannot be matched, so each is kept. A body that does not parse is skipped, as
// parsing here does not throw.
std::vector<std::string> AppExitedScreensOf(const devservice::Service& service, bool once_per_id) {
  std::vector<std::string> screens;
  std::set<std::string> seen;
  for (const auto& r : service.RequestsTo(devservice::kFunnelLogPath)) {
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("events")) continue;
    for (const auto& e : body["events"]) {
      if (e.value("event_name", "") != "app_exited") continue;
      const std::string id = e.value("event_id", "");
      if (once_per_id && !id.empty() && !seen.insert(id).second) continue;
      screens.push_back(e["attributes"].value("last_screen", ""));
    }
  }
  return screens;
}

}  // namespace

std::vector<std::string> AppExitedScreens(const devservice::Service& service) {
  return AppExitedScreensOf(service, /*once_per_id=*/true);
}

std::vector<std::string> AppExitedUploads(const devservice::Service& service) {
  return AppExitedScreensOf(service, /*once_per_id=*/false);
}

bool TunAdapterPresent() { return winnet::FindAdapter("vudud").ok(); }

bool TunJournalPresent() { return fs::ReadFile(kTunJournal).ok(); }

// Needs the token the child saves before it prints "ready". Each call sends the same event id, and
// 0 means that no HTTP answer came back.
int PostPageAppExited(const std::string& api) {
  const std::string origin = "http://" + api;
  net::HttpClient client({.timeout = 10s});
  net::HttpRequest request{.method = "POST", .url = origin + "/ui-event"};
  request.headers.Add("X-VX-Control-Token", vx::testing::SavedControlToken());
  request.headers.Add("Origin", origin);
  request.headers.Add("Content-Type", "application/json");
  request.body = nlohmann::json{
      {"event_id", std::string(64, 'a')},
      {"event_name", "app_exited"},
      {"attributes",
       {{"last_screen", "connected"},
        {"terminal_stage", "wifi_ready"},
        {"uptime_bucket",
         "lt_1m"}}}}.dump();
  auto answer = client.Do(Context(), request);
  return answer.ok() ? answer->status : 0;
}

}  // namespace vx::cmd::testing
