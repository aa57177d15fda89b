// The legacy hotspot on the PC with the real controller in this process,
// the real network manager, engine driver and DHCP server, the development
// service and real proxy peers: the hosted network leases the headset and
// carries it through the tunnel, sharing joins the two adapters instead
// when asked, each teardown leaves the PC as the journals and flags say,
// and the three rules of a DHCP server's life hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "e2e_fixture.h"
#include "headset_lease.h"
#include "headset_traffic.h"
#include "patient_manager.h"
#include "telemetry/reporter_core.h"
#include "telemetry/reporter_fixture.h"
#include "wifi/controller/controller.h"
#include "wifi/dhcp/dhcp_server.h"
#include "wifi/legacy/failure_fields.h"
#include "wifi/support/controller_fixture.h"
#include "wifi/support/lock_checks.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/services.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/stations/stations_testing.h"
#include "win/sim/wlan/wlan_testing.h"
#include "winnet/manager.h"

namespace vx::wifi::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Left on disk after a teardown that could not stop the hosted network or prove it ours; the next
// attempt's pre-heal reads it.
constexpr const char* kOwnershipJournal = "runtime-ownership.json";
constexpr const char* kDataFolder = "C:\\ProgramData\\VivuZaruvuVeDa\\";

bool DataFile(const std::string& name) {
  return std::filesystem::exists(win::sim::HostPath(kDataFolder + name));
}

// Reads "none" when the simulator has no hosted network settings; each state other than active
// reads "inactive", so a test that needs a stopped network and not an absent one can tell them
// apart.
std::string HostedState() {
  auto s = win::sim::HostedNetworkSettingsOf();
  if (!s) return "none";
  return s->state == win::wlan_hosted_network_active ? "active" : "inactive";
}

// Holds one controller at a time. LegacyOptions wires it to the recording seams and the lock
// checkers, a test drives it through UpMode and Down, and the helpers read back steps, telemetry
// events and files. locks_ and rules_ outlast each controller, so lock violations add up over all
// controllers of a test and are judged once in TearDown.
class LegacyHotspotTest : public E2eTest {
 protected:
  // SharedAccess runs without holding the DHCP port: held, the residue
  // pre-heal's conflict probe refuses before the DHCP server could take it.
  void SetUp() override {
    E2eTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // lines below would use a half-built PC.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_RUNNING}));
    // The bypass router leaves the hosted adapter 192.168.137.1 alone and
    // its teardown takes that away; the link-local address Windows gives
    // an adapter without one is not the program's to put back.
    win::MIB_UNICASTIPADDRESS_ROW row;
    win::InitializeUnicastIpAddressEntry(&row);
    row.InterfaceIndex = pc_.hosted.index;
    row.Address = *win::sim::ParseIp(kHostedAutoAddress);
    ASSERT_EQ(win::DeleteUnicastIpAddressEntry(row), 0u);
    // Taken after the service and address changes, so they belong to the state a test must return
    // to.
    before_ = MachineDigest();
  }
  void TearDown() override {
    // The controller goes first: its seams use mu_, steps_ and on_step_, which are declared after
    // ctl_ and would otherwise be destroyed before it, and a lock rule broken during its
    // destruction still counts below.
    ctl_.reset();
    EXPECT_TRUE(rules_->Violations().empty())
        << "lock rule violations: " << ::testing::PrintToString(rules_->Violations());
    E2eTest::TearDown();
  }

  Options LegacyOptions() {
    Options o;
    o.engine = EngineOptions();
    o.backend_mode = "legacy";
    // Must be the very locks rules_ was built on, or the checking wrappers would watch locks the
    // controller never takes.
    o.seams.locks = locks_;
    o.seams.network = std::make_shared<testing::LockCheckingManager>(PatientManager(), rules_);
    o.seams.recovery_network = [rules = rules_] {
      return std::shared_ptr<winnet::Manager>(
          std::make_shared<testing::LockCheckingManager>(PatientManager(), rules));
    };
    o.engine.proxy_engine =
        std::make_shared<testing::LockCheckingProxyEngine>(engine::EmbeddedProxyEngine(), rules_);
    o.seams.console = [](std::string_view) {};
    o.seams.attempt_step = [this](std::string_view step) {
      // The step is recorded before the hook runs. The hook is copied under mu_ and called after
      // the lock is released, since a hook that calls Steps or OnStep would otherwise lock the
      // same mutex twice.
      std::function<void(std::string_view)> hook;
      {
        std::lock_guard lock(mu_);
        steps_.emplace_back(step);
        hook = on_step_;
      }
      if (hook) hook(step);
    };
    o.seams.limits.legacy_handoff_preheal_delay = 1ms;
    o.seams.limits.legacy_hotspot_start_delay = 1ms;
    o.seams.limits.legacy_tun_wait = 50ms;
    o.seams.limits.legacy_hotspot_adapter_wait = 50ms;
    return o;
  }
  Controller& Make(Options o) {
    // The new controller is built before the assignment destroys the old one, so loops reset ctl_
    // first to avoid two alive at once.
    ctl_ = Controller::New(std::move(o));
    return *ctl_;
  }
  Controller& Make() { return Make(LegacyOptions()); }

  // steps_ is never cleared, so in a loop it holds the steps of the earlier controllers too.
  std::vector<std::string> Steps() {
    std::lock_guard lock(mu_);
    return steps_;
  }
  // An empty function removes the hook. A hook stays set for later controllers, so loops clear it
  // between cases.
  void OnStep(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(mu_);
    on_step_ = std::move(hook);
  }
  // The engine events recorded, oldest first.
  std::vector<telemetry::Event> Events() const {
    // Reads through ctl_, so it must be called before ctl_ is reset.
    telemetry::ReporterCore& core = telemetry::ReporterTestPeer::Core(ctl_->Telemetry());
    std::lock_guard lock(core.mu);
    std::vector<telemetry::Event> out;
    for (const telemetry::SpoolEntry& entry : core.spool) out.push_back(entry.event);
    return out;
  }
  std::vector<telemetry::Event> EventsOf(std::string_view step) const {
    std::vector<telemetry::Event> out;
    for (telemetry::Event& e : Events()) {
      if (e.step == step) out.push_back(std::move(e));
    }
    return out;
  }
  // The reason of the last teardown.
  std::string LastTeardownReason() const {
    // The teardown reports its reason in the error_msg of the disconnect event, even when it
    // succeeded; no such event means no teardown ran.
    const std::vector<telemetry::Event> downs = EventsOf("disconnect");
    return downs.empty() ? "none" : downs.back().error_msg;
  }
  std::vector<std::string> EventSteps() const {
    std::vector<std::string> out;
    for (const telemetry::Event& e : Events()) out.push_back(e.step + "/" + e.result);
    return out;
  }

  std::shared_ptr<ControllerLocks> locks_ = std::make_shared<ControllerLocks>();
  std::shared_ptr<testing::LockRules> rules_ = std::make_shared<testing::LockRules>(locks_);
  std::unique_ptr<Controller> ctl_;
  std::mutex mu_;
  std::vector<std::string> steps_;
  std::function<void(std::string_view)> on_step_;
};

TEST_F(LegacyHotspotTest, TheHostedNetworkLeasesTheHeadsetAndCarriesItUntilTheDisconnect) {
  Controller& c = Make();
  ASSERT_EQ(c.Status().state, "off");
  const Error up = c.UpMode("hotspot");
  ASSERT_FALSE(up) << up.text();
  const Status on = c.Status();
  EXPECT_EQ(on.state, "on");
  EXPECT_EQ(on.backend, "legacy");
  EXPECT_TRUE(on.hotspot_on);
  // The flag is set in the bypass path too, where no sharing is turned on, and the ics_bind event
  // below is reported as well.
  EXPECT_TRUE(on.ics_bound);
  EXPECT_THAT(Steps(), IsSupersetOf({"preheal_residue", "legacy_hotspot_preflight",
                                     "dhcp_preflight", "dataplane", "tun_up", "hotspot_start",
                                     "hotspot_adapter_wait", "bypass_setup", "node_ready"}));
  EXPECT_EQ(HostedState(), "active");
  EXPECT_TRUE(DataFile(kOwnershipJournal));

  ASSERT_TRUE(win::sim::AddStation({.name = kHeadset, .mac = kHeadsetMac}));
  auto lease = LeaseFromHostedNetwork(kHeadset, kHeadsetMac);
  ASSERT_TRUE(lease.ok()) << lease.error().text();
  EXPECT_EQ(lease->address, "192.168.137.100");
  EXPECT_EQ(lease->router, "192.168.137.1");
  // 64 << 10 is 65536 bytes; the round trips return an empty string on success and the failure's
  // text otherwise.
  EXPECT_EQ(TcpRoundTrip(kHeadset, 64 << 10), "");
  EXPECT_EQ(UdpRoundTrip(kHeadset, 3), "");

  const Error down = c.Down();
  EXPECT_FALSE(down) << down.text();
  EXPECT_EQ(c.Status().state, "off");
  EXPECT_FALSE(c.Status().hotspot_on);
  EXPECT_EQ(HostedState(), "inactive");
  EXPECT_FALSE(DataFile(kOwnershipJournal));
  EXPECT_NE(TcpRoundTrip(kHeadset, 1024), "") << "nothing carries it once the hotspot is off";
  const std::vector<std::string> events = EventSteps();
  EXPECT_THAT(events, IsSupersetOf({"legacy_hotspot_preflight/ok", "tun_up/ok", "hotspot_start/ok",
                                    "ics_bind/ok", "disconnect/ok"}));
  EXPECT_EQ(LastTeardownReason(), "user_down");
  ctl_.reset();
  ASSERT_TRUE(win::sim::RemoveStation(kHeadset));
  ExpectMachineRestored();
}

// Covers the user's connect, where the pre-heal looks once. A holder of UDP port 67 and a probe
// that cannot read the port table must give different codes, and only the second names a probe
// phase.
TEST_F(LegacyHotspotTest, ThePrehealTriesOnceAndNamesWhatItFound) {
  struct Case {
    std::function<void()> arrange;
    std::string code;
    std::string phase;
  };
  const Case cases[] = {
      {[] {
         ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess",
                                           .state = win::SERVICE_RUNNING,
                                           .udp_ports = {{.address = "0.0.0.0", .port = 67}}}));
       },
       "legacy_preheal_udp_67", ""},
      {[] { win::sim::InjectFault({.function = "GetExtendedUdpTable", .error = 31, .count = -1}); },
       "legacy_preheal_probe_failed", "service"},
  };
  for (const Case& t : cases) {
    Controller& c = Make();
    t.arrange();
    const Error up = c.UpMode("hotspot");
    // Fault and port holder are removed before the first assertion, so a failing case leaves
    // neither behind for the teardown.
    win::sim::ClearFaults();
    ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_RUNNING}));
    ASSERT_TRUE(up) << t.code;
    const Status s = c.Status();
    EXPECT_EQ(s.step, "preheal_residue") << t.code;
    EXPECT_EQ(s.error_code, t.code);
    EXPECT_EQ(s.attempt_count, 1) << t.code;
    EXPECT_EQ(s.probe_phase, t.phase) << t.code;
    EXPECT_EQ(EventsOf("preheal_residue").size(), 1u) << t.code;
    EXPECT_EQ(LastTeardownReason(), "none") << "nothing to undo yet";
    ctl_.reset();
  }
}

// Covers the hand-off, where a held port 67 is looked at 30 times in case its holder lets go,
// while a probe that itself fails ends the pre-heal with a count of 1.
TEST_F(LegacyHotspotTest, AHandOffPrehealTriesThirtyTimesUnlessTheProbeCannotLook) {
  struct Case {
    std::function<void()> arrange;
    std::string code;
    int tries;
  };
  const Case cases[] = {
      {[] {
         ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess",
                                           .state = win::SERVICE_RUNNING,
                                           .udp_ports = {{.address = "0.0.0.0", .port = 67}}}));
       },
       "legacy_preheal_udp_67", 30},
      {[] { win::sim::InjectFault({.function = "GetExtendedUdpTable", .error = 31, .count = -1}); },
       "legacy_preheal_probe_failed", 1},
  };
  for (const Case& t : cases) {
    Controller& c = Make();
    t.arrange();
    // Called directly, without UpMode, so the code and the count are read from the error and not
    // from Status.
    const Error err = ControllerTestPeer::PrehealLegacyHandoff(c, Context::Background());
    win::sim::ClearFaults();
    ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_RUNNING}));
    ASSERT_TRUE(err) << t.code;
    const LegacyFailureFields fields = LegacyFailureFieldsOf(err, 0);
    EXPECT_EQ(fields.code, t.code);
    EXPECT_EQ(fields.attempt_count, t.tries) << t.code;
    // For one try this text would also match a count of 10 or more; the field compared above fixes
    // the exact number.
    EXPECT_THAT(err.text(), HasSubstr("attempt_count=" + std::to_string(t.tries))) << t.code;
    EXPECT_EQ(EventsOf("preheal_residue").size(), 1u) << "one report for all the tries";
    ctl_.reset();
  }
}

// The fault refuses the enable step that comes before WlanHostedNetworkForceStart. With 2 failures
// tries 1 and 2 are refused and try 3 starts the network, one force start in all; with -1 all 3
// are refused and the force start is never reached.
TEST_F(LegacyHotspotTest, TransientStartFailuresAreTriedAgainUpToThreeTimes) {
  struct Case {
    int failures;  // -1: every try
    bool up;
    std::string code;
  };
  const Case cases[] = {{2, true, ""}, {-1, false, "legacy_transient_inactive_exhausted"}};
  for (const Case& t : cases) {
    Controller& c = Make();
    // The call counter runs on through the loop, so each case compares against its own starting
    // value: the second begins at what the first left.
    const int starts = win::sim::WlanCallCount("WlanHostedNetworkForceStart");
    // Declared when the start step begins, so the calls of the earlier pre-heal and preflight
    // cannot use up the failures.
    OnStep([&t](std::string_view step) {
      if (step == "hotspot_start") {
        // Refused while the hosted network reads supported and idle.
        win::sim::InjectFault({.function = "WlanHostedNetworkSetProperty",
                               .argument = "enable",
                               .error = win::ERROR_GEN_FAILURE,
                               .count = t.failures});
      }
    });
    const Error up = c.UpMode("hotspot");
    win::sim::ClearFaults();
    EXPECT_EQ(ControllerTestPeer::LegacyHotspotStartAttempted(c), 3) << t.failures;
    EXPECT_EQ(win::sim::WlanCallCount("WlanHostedNetworkForceStart") - starts, t.up ? 1 : 0);
    if (t.up) {
      ASSERT_FALSE(up) << up.text();
      EXPECT_EQ(c.Status().state, "on");
      EXPECT_EQ(HostedState(), "active");
      ASSERT_FALSE(c.Down());
    } else {
      ASSERT_TRUE(up);
      EXPECT_THAT(up.text(), HasSubstr("起热点失败"));
      const Status s = c.Status();
      EXPECT_EQ(s.step, "hotspot_start");
      EXPECT_EQ(s.error_code, t.code);
      EXPECT_EQ(s.attempt_count, 3);
      EXPECT_EQ(LastTeardownReason(), "hotspot_failed");
      EXPECT_FALSE(DataFile(kOwnershipJournal)) << "each refused try's journal was cleaned up";
    }
    OnStep({});
    ctl_.reset();
    ExpectMachineRestored();
  }
}

// Each case lets one attempt fail at a chosen step and checks the reason in the disconnect event,
// the state, and that the returned error carries the texts of both the failed step and a failed
// teardown. The last case shows the join: the route lookup fails the bypass and ForceStop fails
// the undo, so both texts are expected.
TEST_F(LegacyHotspotTest, EachFailedStepTearsDownWithItsReasonAndJoinsTheTeardownsError) {
  auto always = [](const char* function) {
    return win::sim::Fault{.function = function, .error = win::ERROR_GEN_FAILURE, .count = -1};
  };
  // The journal's read for its mark once the hosted adapter was found.
  const win::sim::Fault owned_mark{.function = "CreateFileW",
                                   .argument = std::string(kDataFolder) + kOwnershipJournal,
                                   .error = win::ERROR_ACCESS_DENIED};
  struct Case {
    std::string name;
    bool sharing = false;
    std::string tun_prefix;
    std::string fault_at;  // the step whose start declares the faults
    std::vector<win::sim::Fault> faults;
    std::string reason;
    std::vector<std::string> texts;
    std::string state = "error";
    bool unproven = false;
  };
  const Case cases[] = {
      {"tun", false, "nosuchtun", "", {}, "tun_not_found", {"未找到 tun 网卡(nosuchtun*)"}},
      {"hotspot ownership mark",
       false,
       "",
       "hotspot_adapter_wait",
       {owned_mark},
       "runtime_ownership_failed",
       {"写入热点 ifIndex ownership 失败", "只读确认未拥有热点"},
       "fallback_offer",
       true},
      // The engine's TUN outlives the failed gate until the sharing on its
      // connection is off.
      {"node readiness with sharing",
       true,
       "",
       "node_ready",
       {always("GetBestRoute2")},
       "node_ready_failed",
       {"节点 HTTP/UDP 就绪验证失败"}},
      {"bypass",
       false,
       "",
       "bypass_setup",
       {always("GetBestRoute2")},
       "bypass_failed",
       {"节点 HTTP/UDP 就绪验证失败"}},
      {"bypass with a failed stop",
       false,
       "",
       "bypass_setup",
       {always("GetBestRoute2"), always("WlanHostedNetworkForceStop")},
       "bypass_failed",
       {"节点 HTTP/UDP 就绪验证失败", "停止热点"}},
  };
  for (const Case& t : cases) {
    // Set for each case before the controller is made, so the "1" of the sharing case does not
    // reach the bypass cases after it.
    vx::testing::SetEnvironment("VX_USE_ICS", t.sharing ? "1" : nullptr);
    Options o = LegacyOptions();
    if (!t.tun_prefix.empty()) o.tun_prefix = t.tun_prefix;
    Controller& c = Make(std::move(o));
    OnStep([&t](std::string_view step) {
      // The tun case has an empty fault_at, which matches no step, so nothing is injected there.
      if (step != t.fault_at) return;
      for (const win::sim::Fault& f : t.faults) win::sim::InjectFault(f);
    });
    const Error up = c.UpMode("hotspot");
    win::sim::ClearFaults();
    OnStep({});
    ASSERT_TRUE(up) << t.name;
    for (const std::string& text : t.texts) EXPECT_THAT(up.text(), HasSubstr(text)) << t.name;
    EXPECT_EQ(LastTeardownReason(), t.reason) << t.name;
    EXPECT_EQ(EventsOf("disconnect").size(), 1u) << t.name << ": one teardown";
    EXPECT_TRUE(EventsOf("teardown_ics").empty()) << t.name;
    EXPECT_EQ(c.Status().state, t.state) << t.name;
    if (t.unproven) {
      // The start ran but was never proven ours: the teardown leaves the
      // hosted network up and the journal; the user's stop lets the next
      // pre-heal clear it.
      EXPECT_TRUE(DataFile(kOwnershipJournal)) << t.name;
      EXPECT_EQ(HostedState(), "active") << t.name;
      ASSERT_FALSE(winnet::New()->StopHotspot()) << t.name;
    }
    if (DataFile(kOwnershipJournal)) {
      // A hotspot the teardown could not stop or prove its own: the next
      // attempt's pre-heal finds it from the journal.
      const Error again = c.UpMode("hotspot");
      ASSERT_FALSE(again) << t.name << ": " << again.text();
      ASSERT_FALSE(c.Down()) << t.name;
    }
    ctl_.reset();
    ExpectMachineRestored(t.name);
  }
}

// The cancel arrives inside the step hook, so each later case stops an attempt that has got
// further, up to the wait for the hosted adapter. The teardown must undo what was started and
// report user_down, because the attempt was called off and no step failed.
TEST_F(LegacyHotspotTest, ACancelFromTheEngineStartOnIsAUserDownWithTheStandardError) {
  for (const char* at : {"dataplane", "tun_up", "hotspot_start", "hotspot_adapter_wait"}) {
    Controller& c = Make();
    OnStep([this, at](std::string_view step) {
      if (step == at) ControllerTestPeer::InvalidateQuotaRecovery(*ctl_);
    });
    // The recovery must be begun first: its context and generation are what
    // InvalidateQuotaRecovery makes stale while RecoverUp runs.
    auto [rctx, generation] = ControllerTestPeer::BeginQuotaRecovery(c);
    const Error cancelled = ControllerTestPeer::RecoverUp(c, rctx, generation);
    OnStep({});
    ASSERT_TRUE(cancelled) << at;
    EXPECT_TRUE(Is(cancelled, ContextCanceled())) << at << ": " << cancelled.text();
    EXPECT_EQ(LastTeardownReason(), "user_down") << at;
    EXPECT_EQ(win::sim::ServiceStateOf("SharedAccess"), win::SERVICE_RUNNING) << at;
    EXPECT_FALSE(DataFile(kOwnershipJournal)) << at;
    // Compared as a bool because an early cancel may leave "none" and a later one "inactive"; both
    // are right.
    EXPECT_EQ(HostedState() == "active", false) << at;
    ctl_.reset();
    ExpectMachineRestored();
  }
}

// With VX_USE_ICS set Windows' own sharing serves the addresses, so SharedAccess must keep running
// while the hotspot is on and the program's DHCP server must not ask for port 67.
TEST_F(LegacyHotspotTest, SharingJoinsTheAdaptersWithoutADhcpServer) {
  vx::testing::SetEnvironment("VX_USE_ICS", "1");
  Controller& c = Make();
  const Error up = c.UpMode("hotspot");
  ASSERT_FALSE(up) << up.text();
  EXPECT_EQ(c.Status().state, "on");
  EXPECT_TRUE(c.Status().ics_bound);
  EXPECT_THAT(Steps(), Contains("ics_bind"));
  EXPECT_THAT(Steps(), Not(Contains("dhcp_preflight")));
  EXPECT_EQ(win::sim::ServiceStateOf("SharedAccess"), win::SERVICE_RUNNING);
  const Error down = c.Down();
  EXPECT_FALSE(down) << down.text();
  EXPECT_FALSE(DataFile(kOwnershipJournal));
  ctl_.reset();
  ExpectMachineRestored();
}

TEST_F(LegacyHotspotTest, AFailedSharingEnableIsUndoneOnBothConnections) {
  vx::testing::SetEnvironment("VX_USE_ICS", "1");
  Controller& c = Make();
  OnStep([](std::string_view step) {
    if (step == "ics_bind") {
      // Only enabling fails; disabling is another function and still works, so the undo leaves no
      // teardown_ics event.
      win::sim::InjectFault(
          {.function = "INetSharingConfiguration::EnableSharing", .error = 0x80004005});
    }
  });
  const Error up = c.UpMode("hotspot");
  ASSERT_TRUE(up);
  EXPECT_THAT(up.text(), HasSubstr("ICS 绑定失败"));
  EXPECT_EQ(EventsOf("teardown_ics").size(), 0u) << "the exact disable went through";
  EXPECT_EQ(LastTeardownReason(), "ics_bind_failed");
  EXPECT_FALSE(DataFile(kOwnershipJournal));
  EXPECT_EQ(HostedState(), "inactive");
  ctl_.reset();
  ExpectMachineRestored();
}

// Both failures come before the hosted network is touched, so no teardown event for sharing,
// bypass or hotspot may appear and the force stop count stays 0 over the whole test. The step
// tells them apart: fetch_config when the config service cannot be reached, dataplane when the
// adapter collides.
TEST_F(LegacyHotspotTest, AnEngineStartFailureOnlyStopsTheEngineAndClosesTheServer) {
  struct Case {
    const char* name;
    bool no_config_service;
    bool tun_always_collides;
    const char* text;
    const char* step;
  };
  const Case cases[] = {
      {"config fetch refused", true, false, "数据面启动失败", "fetch_config"},
      {"TUN adapter collides on every try", false, true, "仍与残留 vudud 适配器冲突", "dataplane"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options o = LegacyOptions();
    if (k.no_config_service) o.engine.server = testing::kNoService;
    o.engine.limits.tun_retry_waits = {1ms, 1ms, 1ms};
    if (k.tun_always_collides) {
      win::sim::InjectFault(
          {.function = "WintunCreateAdapter", .error = win::ERROR_ALREADY_EXISTS, .count = -1});
    }
    Controller& c = Make(std::move(o));
    const Error up = c.UpMode("hotspot");
    ASSERT_TRUE(up);
    EXPECT_THAT(up.text(), HasSubstr(k.text));
    EXPECT_EQ(c.Status().step, k.step);
    EXPECT_EQ(LastTeardownReason(), "dataplane_failed");
    for (const char* step : {"teardown_ics", "teardown_bypass", "teardown_hotspot"}) {
      EXPECT_TRUE(EventsOf(step).empty()) << step;
    }
    EXPECT_EQ(win::sim::WlanCallCount("WlanHostedNetworkForceStop"), 0);
    EXPECT_EQ(win::sim::ServiceStateOf("SharedAccess"), win::SERVICE_RUNNING)
        << "the server gave the port back";
    win::sim::ClearFaults();
    ctl_.reset();
    ExpectMachineRestored();
  }
}

TEST_F(LegacyHotspotTest, AnUnprovenStartTakesTheResiduePathAndNoJournalRemoval) {
  // The hosted network runs, but no adapter the attempt can prove it by.
  Options o = LegacyOptions();
  // The name matches no adapter, so the wait for one runs out after 50 ms although the hosted
  // network has started.
  o.hotspot_match = "No Such Adapter";
  Controller& c = Make(std::move(o));
  const Error up = c.UpMode("hotspot");
  ASSERT_TRUE(up);
  EXPECT_THAT(up.text(), HasSubstr("未找到热点虚拟网卡(No Such Adapter*): 匹配网卡尚未 Up"));
  EXPECT_EQ(LastTeardownReason(), "hotspot_nic_not_found");
  // The read-only clean-up ran in place of the stop, and cannot prove an
  // active hosted network ours: the journal stays for the recovery.
  EXPECT_EQ(win::sim::WlanCallCount("WlanHostedNetworkForceStop"), 0);
  const std::vector<telemetry::Event> unproven = EventsOf("teardown_hotspot");
  ASSERT_EQ(unproven.size(), 1u);
  EXPECT_EQ(unproven[0].error_code, "hotspot_ownership_unproven");
  EXPECT_EQ(unproven[0].extra["operation"], "hotspot_starting_postcheck");
  EXPECT_TRUE(DataFile(kOwnershipJournal));
  EXPECT_THAT(up.text(), HasSubstr("只读确认未拥有热点"));
  EXPECT_THAT(up.text(), Not(HasSubstr("清除 runtime ownership")));
  // No restore check follows: the active hosted network and its journal are meant to remain here.
  ctl_.reset();
}

TEST_F(LegacyHotspotTest, AFailedStopKeepsTheJournalAndASecondTeardownOnlyClosesTheFunnel) {
  Controller& c = Make();
  ASSERT_FALSE(c.UpMode("hotspot"));
  // Error 5 is access denied. The fault is spent on this one stop, as the Down at the end succeeds
  // without clearing it.
  win::sim::InjectFault({.function = "WlanHostedNetworkForceStop", .error = 5});
  const Error down = c.Down();
  ASSERT_TRUE(down);
  EXPECT_THAT(down.text(), HasSubstr("停止热点"));
  EXPECT_EQ(c.Status().state, "off") << "a legacy teardown's failure leaves off";
  EXPECT_TRUE(DataFile(kOwnershipJournal));
  EXPECT_EQ(win::sim::ServiceStateOf("SharedAccess"), win::SERVICE_RUNNING);
  EXPECT_EQ(EventsOf("teardown_hotspot").size(), 1u);

  const std::size_t before = Events().size();
  // Returns no error though the hosted network is still up: the first teardown already reported
  // it, and the journal carries the rest to the next attempt.
  EXPECT_FALSE(c.Down());
  EXPECT_EQ(Events().size(), before) << "torn already: nothing but the funnel's close";

  // The next attempt's pre-heal finds the hotspot from the journal.
  ASSERT_FALSE(c.UpMode("hotspot"));
  ASSERT_FALSE(c.Down());
  ctl_.reset();
  ExpectMachineRestored();
}

TEST_F(LegacyHotspotTest, AHeldStopKeepsTheDisconnectWaitingWhileStatusAnswers) {
  Controller& c = Make();
  ASSERT_FALSE(c.UpMode("hotspot"));
  win::sim::InjectFault({.function = "WlanHostedNetworkForceStop", .hold = true});
  // Down runs on its own thread because it stays blocked in the held stop, and this thread must
  // ask for Status meanwhile.
  auto down = std::async(std::launch::async, [&] { return c.Down(); });
  ASSERT_TRUE(win::sim::WaitForHeldCalls("WlanHostedNetworkForceStop", 1, 60s));
  EXPECT_EQ(down.wait_for(200ms), std::future_status::timeout);
  const auto asked = SteadyClock::now();
  EXPECT_EQ(c.Status().state, "on");
  // Ten seconds is a wide bound: it tells a Status that waits for the held teardown from one that
  // is just slow.
  EXPECT_LT(SteadyClock::now() - asked, 10s);
  // Must come before get, which would otherwise wait for a call nobody releases.
  win::sim::ReleaseHeldCalls("WlanHostedNetworkForceStop");
  const Error err = down.get();
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(c.Status().state, "off");
  ctl_.reset();
  ExpectMachineRestored();
}

// The inspection needs the HNetShare object. Failing its creation each time from dhcp_preflight on
// must end the attempt before the engine starts, which is why no disconnect event exists.
TEST_F(LegacyHotspotTest, AFailingInspectionStopsAtDhcpPreflightWithSharedAccessUntouched) {
  Controller& c = Make();
  OnStep([](std::string_view step) {
    if (step == "dhcp_preflight") {
      win::sim::InjectFault({.function = "CoCreateInstance",
                             .argument = "HNetCfg.HNetShare",
                             .error = 0x80004005,
                             .count = -1});
    }
  });
  const Error up = c.UpMode("hotspot");
  win::sim::ClearFaults();
  ASSERT_TRUE(up);
  EXPECT_THAT(up.text(), HasSubstr("DHCP 启动前检查失败"));
  EXPECT_EQ(c.Status().step, "dhcp_preflight");
  EXPECT_EQ(EventsOf("dhcp_preflight").size(), 1u);
  EXPECT_EQ(win::sim::ServiceStateOf("SharedAccess"), win::SERVICE_RUNNING);
  EXPECT_TRUE(EventsOf("disconnect").empty()) << "nothing to tear down yet";
  ctl_.reset();
  ExpectMachineRestored();
}

TEST_F(LegacyHotspotTest, AnAttemptCancelledAfterItsServerLeavesSharedAccessRunning) {
  Options o = LegacyOptions();
  // The user's connect ends the quota recovery the moment the server's
  // preflight has looked at sharing.
  o.seams.dhcp_server = [this](std::function<Result<bool>(const Context&)> check) {
    return std::make_shared<DhcpServer>([this, check](const Context& ctx) {
      // The real check runs first and its result is passed on unchanged, so the server sees a
      // normal answer and the cancel can only be noticed afterwards.
      Result<bool> r = check(ctx);
      ControllerTestPeer::InvalidateQuotaRecovery(*ctl_);
      return r;
    });
  };
  Controller& c = Make(std::move(o));
  auto [rctx, generation] = ControllerTestPeer::BeginQuotaRecovery(c);
  const Error cancelled = ControllerTestPeer::RecoverUp(c, rctx, generation);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(IsContextError(cancelled) || Is(cancelled, ContextCanceled())) << cancelled.text();
  EXPECT_EQ(win::sim::ServiceStateOf("SharedAccess"), win::SERVICE_RUNNING);
  EXPECT_TRUE(EventsOf("disconnect").empty()) << "no teardown ran";

  // The seam is still in place and invalidates again during this connect; a user's connect is no
  // quota recovery, so it must go through.
  const Error up = c.UpMode("hotspot");
  ASSERT_FALSE(up) << up.text();
  ASSERT_FALSE(c.Down());
  ctl_.reset();
  ExpectMachineRestored();
}

}  // namespace
}  // namespace vx::wifi::e2e
