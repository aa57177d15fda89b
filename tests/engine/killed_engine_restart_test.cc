// An engine child killed at each step of a connect, and a new process that
// connects on the same machine: whatever the kill left (a journal, a TUN
// adapter, a temporary file, a pending usage report), the restart's TUN
// collision removes it through the journal and retries once, the machine
// holds one adapter at most and none after the down, and the dead run's
// pending usage reaches the service once.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/strcat.h"
#include "dataplane_fixture.h"
#include "devservice/route_script.h"
#include "devservice/service.h"
#include "devservice/service_model.h"
#include "engine/system_network.h"
#include "engine/traffic/traffic_pending.h"
#include "support/child_process.h"
#include "support/data_folder.h"
#include "win/sim/core/testing.h"
#include "win/sockets/socket_helpers.h"
#include "winnet/adapter.h"
#include "winnet/journals/tun_adapter_journal.h"
#include "winnet/manager.h"
#include "winnet/network_guid.h"

namespace vx::engine {
namespace {

using namespace std::chrono_literals;

// Both runs: the same machine identity and version (a pending report is
// only sent by a run of its own identity), a scripted selection, events in
// memory.
Options RunOptions(const std::string& server, const std::string& api) {
  Options o;
  o.server = server;
  o.machine_id = "m-0001";
  o.version = "1.9.12";
  o.locale = "zh-CN";
  o.console = [](std::string_view) {};
  o.reporter.spool_path = "";
  o.reporter.client_log = std::make_shared<telemetry::RecordingClientLog>();
  o.reporter.upload_retry_waits = {};
  o.client.config_retry_wait = [](const Context&, SteadyDuration) { return Error(); };
  o.clash_api = api;
  auto selector = std::make_shared<ScriptedSelector>();
  o.node_selector = [selector](std::string_view, const ConfigMetadata&) { return selector; };
  return o;
}

void Report(std::string_view step) {
  std::printf("step %.*s\n", static_cast<int>(step.size()), step.data());
  std::fflush(stdout);
}

// The port probe of the preparation, told about and held there.
class HeldPortProbe : public LoopbackPorts {
 public:
  bool PortInUse(std::string_view, SteadyDuration) override {
    Report("preparation");
    std::this_thread::sleep_for(60s);
    return false;
  }
  ReservedPort ReserveFreePort(const IpAddress& host) override {
    return SystemLoopbackPorts()->ReserveFreePort(host);
  }
};

// The ready gate's selection, told about and held until the kill.
class HeldSelection : public ScriptedSelector {
 public:
  Result<Selection> SelectInitial(const Context& ctx, const RouteProof& proof,
                                  const ProbeSink& emit) override {
    Report("gate");
    hold = true;
    return ScriptedSelector::SelectInitial(ctx, proof, emit);
  }
};

// An engine that connects, moves traffic through its TUN, then (for the
// "stop" step) goes down, until the parent kills it. Args: base URL, local
// API, the step it is killed at.
VX_TEST_CHILD(engine_killed_at_step) {
  if (args.size() != 3) return 2;
  const std::string& step = args[2];
  Options o = RunOptions(args[0], args[1]);
  o.ureport_every = std::chrono::milliseconds(50);
  if (step == "preparation") o.loopback_ports = std::make_shared<HeldPortProbe>();
  if (step == "gate") {
    auto selector = std::make_shared<HeldSelection>();
    o.node_selector = [selector](std::string_view, const ConfigMetadata&) { return selector; };
  }
  auto engine = Engine::New(o);
  if (Error err = engine->Up()) {
    std::fprintf(stderr, "up: %s\n", err.text().c_str());
    return 3;
  }
  std::printf("connected\n");
  std::fflush(stdout);
  const std::string payload = win::testing::Pattern(64 << 10);
  win::testing::Socket tcp = win::testing::NewSocket(win::SOCK_STREAM);
  if (win::connect(tcp.get(), win::testing::Endpoint({198, 51, 100, 10}, 80)) != 0) return 4;
  if (win::testing::SendAll(tcp.get(), payload) != 0) return 5;
  if (win::testing::ReceiveAll(tcp.get(), payload.size()).first != payload) return 6;
  if (step == "stop") (void)engine->Down();
  std::this_thread::sleep_for(60s);
  return 0;
}

// How the parent knows the child is at its step.
enum class Reached {
  kLine,            // the child printed `line`
  kHeldCall,        // a call of `function` is held in the child
  kServiceRequest,  // the service received a request to `path` (answered late)
};

struct KillCase {
  const char* name;
  const char* step;  // handed to the child
  Reached reached;
  const char* what;   // the line, function or path
  bool adapter_left;  // the kill leaves the dead run's adapter
  int retries;        // of the restart's dataplane start
};

class KilledEngineRestartTest : public ServicedDataplaneTest,
                                public ::testing::WithParamInterface<KillCase> {
 protected:
  static std::vector<winnet::Adapter> TunAdapters() {
    std::vector<winnet::Adapter> out;
    auto listed = winnet::ListAdapters();
    EXPECT_TRUE(listed.ok()) << listed.error().text();
    if (!listed.ok()) return out;
    for (const winnet::Adapter& a : *listed) {
      if (a.friendly_name.starts_with("vudud")) out.push_back(a);
    }
    return out;
  }

  // Blocks until the child is at its step.
  void WaitAtStep(vx::testing::RunningChild& child, const KillCase& c) {
    switch (c.reached) {
      case Reached::kLine: {
        // Its telemetry prints lines of its own.
        std::optional<std::string> line;
        while ((line = child.ReadLine()) && *line != c.what) {
        }
        ASSERT_EQ(line, c.what);
        return;
      }
      case Reached::kHeldCall:
        ASSERT_TRUE(win::sim::WaitForHeldCalls(c.what, 1, 60s)) << c.what;
        return;
      case Reached::kServiceRequest: {
        const auto until = SteadyClock::now() + 60s;
        while (service_->RequestsTo(c.what).empty() && SteadyClock::now() < until) {
          std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(service_->RequestsTo(c.what).size(), 1u) << c.what;
        return;
      }
    }
  }
};

TEST_P(KilledEngineRestartTest, ANewProcessConnectsAfterTheKill) {
  const KillCase c = GetParam();
  const std::string pending_path = DefaultTrafficPendingPath(kModeEngine).value_or("");
  ASSERT_FALSE(pending_path.empty());
  if (c.reached == Reached::kHeldCall) {
    win::sim::InjectFault({.function = c.what, .hold = true});
  } else if (c.reached == Reached::kServiceRequest) {
    service_->Script(c.what, {.delay = 60s});
  }
  {
    vx::testing::RunningChild child("engine_killed_at_step", {service_->base_url(), api_, c.step},
                                    /*capture_output=*/true);
    WaitAtStep(child, c);
    child.Kill();
  }
  win::sim::ClearFaults();

  const std::vector<winnet::Adapter> left = TunAdapters();
  ASSERT_EQ(left.size(), c.adapter_left ? 1u : 0u);
  std::optional<nlohmann::json> pending;
  if (auto text = vx::testing::ReadFileIfAny(pending_path)) {
    pending = nlohmann::json::parse(*text, nullptr, false);
    ASSERT_TRUE(pending->is_object()) << *text;
  }
  if (c.reached == Reached::kServiceRequest &&
      c.what == std::string(devservice::kTrafficUreportPath)) {
    ASSERT_TRUE(pending) << "the report in flight stays pending";
    ASSERT_GT(pending->value("bytes", int64_t{0}), 0);
  }

  Options o = RunOptions(service_->base_url(), api_);
  o.console = console_.Sink();
  // The cleanup helper, a child of this binary, starts slowly on a loaded machine.
  o.network = winnet::New({.helper_timings = {.limit = 60s}});
  o.tun_retry_wait = [this](const Context&, SteadyDuration d) {
    std::lock_guard lock(waits_mu_);
    waits_.push_back(d);
    return Error();
  };
  auto engine = Make(o);
  Error err = engine->Up();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(engine->Status().state, kStateConnected);
  EXPECT_EQ(EventsOf(*engine, "tun_retry").size(), static_cast<size_t>(c.retries));
  EXPECT_EQ(Waits(), std::vector<SteadyDuration>(c.retries, std::chrono::seconds(3)));
  const std::vector<winnet::Adapter> now = TunAdapters();
  ASSERT_EQ(now.size(), 1u);
  if (!left.empty()) {
    EXPECT_NE(now[0].guid, left[0].guid);
  }
  winnet::LoadedTunAdapterJournal journal = winnet::LoadTunAdapterJournal();
  ASSERT_TRUE(journal.journal) << journal.error.text();
  EXPECT_EQ(journal.journal->tun_guid, winnet::NormalizeNetworkGUID(now[0].guid));

  // The connected report is acknowledged before the down: a down that cut
  // it short would make the final report send the same request again.
  const auto until = SteadyClock::now() + 60s;
  while (vx::testing::ReadFileIfAny(pending_path) && SteadyClock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(engine->Down());
  EXPECT_TRUE(TunAdapters().empty());
  EXPECT_EQ(vx::testing::DataFolderNames().count(std::string(winnet::kTunAdapterJournalFileName)),
            0u);
  EXPECT_FALSE(vx::testing::ReadFileIfAny(pending_path));
  if (pending) {
    auto entry = service_->model().LedgerEntryFor(pending->value("request_id", ""));
    ASSERT_TRUE(entry) << pending->dump();
    EXPECT_EQ(entry->bytes, (*pending)["bytes"]) << "counted once";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledEngineRestartTest,
    ::testing::Values(
        KillCase{"Fetch", "fetch", Reached::kServiceRequest, devservice::kConfigEnginePath, false,
                 0},
        KillCase{"Preparation", "preparation", Reached::kLine, "step preparation", false, 0},
        KillCase{"DataplaneStart", "start", Reached::kHeldCall, "RtlGetVersion", false, 0},
        KillCase{"JournalWithoutAdapter", "start", Reached::kHeldCall, "WintunCreateAdapter", false,
                 1},
        KillCase{"TunCreation", "start", Reached::kHeldCall, "CreateUnicastIpAddressEntry", true,
                 1},
        KillCase{"ReadyGate", "gate", Reached::kLine, "step gate", true, 1},
        KillCase{"Connected", "connected", Reached::kLine, "connected", true, 1},
        KillCase{"UsageReportInFlight", "usage", Reached::kServiceRequest,
                 devservice::kTrafficUreportPath, true, 1},
        KillCase{"Stop", "stop", Reached::kHeldCall, "WintunCloseAdapter", true, 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx::engine
