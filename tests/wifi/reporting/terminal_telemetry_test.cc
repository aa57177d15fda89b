// The terminal emitters: once per attempt, the original code kept only
// when safe, the gateway detail by version, and flushes that stay within
// their bounds against a held service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devservice/service.h"
#include "devservice/service_model.h"
#include "wifi/support/controller_fixture.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the emitters on the in-memory controller, either directly through the peer or through a
// whole gateway command.
class TerminalTelemetryTest : public ControllerTest {
 protected:
  // Lets a step hook reach the controller. The hook is put into the options before the controller
  // exists, so it reads this pointer when it runs; a test using it must set it after Make and
  // before UpMode.
  Controller* ctl_ = nullptr;
};

TEST_F(TerminalTelemetryTest, ReadyTwiceInOneAttemptSendsOnce) {
  auto c = Make();
  // Opens an attempt without any bring-up, so the emitter is tested alone.
  ControllerTestPeer::BeginAttempt(*c, "legacy");
  EXPECT_TRUE(ControllerTestPeer::EmitWiFiReady(*c));
  // The second call in the same attempt reports false and adds neither a funnel event nor an
  // engine event, as the two size checks below confirm.
  EXPECT_FALSE(ControllerTestPeer::EmitWiFiReady(*c));
  const auto terminals = Terminals(*c);
  ASSERT_EQ(terminals.size(), 1u);
  // The funnel names the backend legacy_hosted_network although the attempt was begun as legacy.
  EXPECT_EQ(terminals[0].attributes,
            (telemetry::FunnelAttributes{{"backend", "legacy_hosted_network"}}));
  const auto ready = EventsOf(*c, "wifi_ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].extra, (telemetry::Extra{{"mode", "hotspot"}, {"dhcp", true}}));
  EXPECT_THAT(lines_.ControllerEvents().back(), HasSubstr(R"("outcome":"ready")"));
}

TEST_F(TerminalTelemetryTest, AnUnknownClassificationKeepsOnlyASafeOriginalCode) {
  struct Case {
    std::string status_code;
    const char* step;
    std::optional<std::string> original;
  };
  // The original code survives only in the first row. The others fail by length (65 letters), a
  // capital letter, a hyphen, the word unknown, or being empty.
  const Case cases[] = {
      {"vendor_specific_failure", "gateway_preflight", "vendor_specific_failure"},
      {std::string(65, 'a'), "gateway_preflight", std::nullopt},
      {"Vendor_failure", "gateway_preflight", std::nullopt},
      {"vendor-failure", "gateway_preflight", std::nullopt},
      {"unknown", "gateway_preflight", std::nullopt},
      // Classified as the step's own code: nothing to keep.
      {"", "modern_hotspot_start", std::nullopt},
  };
  auto c = Make();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status_code + " " + k.step);
    (void)c->Telemetry().BeginAttempt();
    // Each case gets its own attempt, because a terminal event goes out once per attempt and the
    // second case would otherwise send nothing.
    ControllerTestPeer::BeginAttempt(*c, "modern");
    ControllerTestPeer::SetAttemptStep(*c, k.step);
    // Edit holds mu while the record changes, since Record itself takes no lock.
    ControllerTestPeer::Edit(
        *c, [&](Controller& x) { ControllerTestPeer::Record(x).error_code = k.status_code; });
    ControllerTestPeer::EmitWiFiFailed(*c, MakeError("boom"));
    const auto failed = EventsOf(*c, "wifi_failed");
    ASSERT_FALSE(failed.empty());
    // One controller serves all the cases, so the list grows and the newest event belongs to this
    // case.
    const telemetry::Event& e = failed.back();
    // With no better classification, the step name serves as the error code. The status code can
    // then appear only as original_code.
    EXPECT_EQ(e.error_code, k.step);
    EXPECT_EQ(e.error_msg, "boom");
    EXPECT_EQ(e.extra["failed_step"], k.step);
    if (k.original) {
      EXPECT_EQ(e.extra["original_code"], *k.original);
    } else {
      EXPECT_FALSE(e.extra.contains("original_code"));
    }
  }
  // One terminal per case proves that no attempt was skipped or counted twice.
  EXPECT_EQ(Terminals(*c).size(), std::size(cases));
}

TEST_F(TerminalTelemetryTest, AGatewayFailureCarriesItsDetailOnlyAtTheReleasesThatSendIt) {
  for (const char* version : {"1.9.12", "1.9.8"}) {
    SCOPED_TRACE(version);
    Options o = TestOptions();
    o.engine.version = version;
    // Replaces the real bring-up with a fixed stage error, so the version is the only thing that
    // differs between the two rounds.
    o.seams.steps.bring_up_gateway = [](const Context&) {
      return winnet::NewGatewayStageError(winnet::kGatewayForwardingVerify,
                                          "router_registry_verify", MakeError("read back 0"));
    };
    {
      // The inner block frees the lock before the controller is made, because the capture hook
      // takes the same mutex.
      std::lock_guard lock(capture_mu_);
      captures_.clear();
    }
    auto c = Make(std::move(o));
    // UpMode returns true although the gateway step fails; the failure shows up in the wifi_failed
    // event instead.
    ASSERT_TRUE(c->UpMode("gateway"));
    const auto failed = EventsOf(*c, "wifi_failed");
    ASSERT_EQ(failed.size(), 1u);
    // The comparison goes through string_view to compare characters, not pointers.
    if (std::string_view(version) == "1.9.12") {
      EXPECT_EQ(failed[0].error_msg, "gateway_forwarding_verify|router_registry_verify");
      EXPECT_EQ(failed[0].extra["gateway_code"], "gateway_forwarding_verify");
      EXPECT_EQ(failed[0].extra["gateway_stage"], "router_registry_verify");
    } else {
      // At 1.9.8 the message is blank and the gateway keys are left out; the event itself is still
      // sent.
      EXPECT_EQ(failed[0].error_msg, "");
      EXPECT_FALSE(failed[0].extra.contains("gateway_code"));
    }
  }
}

TEST_F(TerminalTelemetryTest, AFailedGatewayPreflightStartsOneSnapshot) {
  Options o = TestOptions();
  o.seams.steps.bring_up_gateway = [this](const Context&) {
    ControllerTestPeer::SetAttemptStep(*ctl_, "gateway_preflight");
    return winnet::NewGatewayError(winnet::kGatewayNoPrivateIPv4, {});
  };
  auto c = Make(std::move(o));
  // Must come before UpMode, or the hook would use a null pointer.
  ctl_ = c.get();
  ASSERT_TRUE(c->UpMode("gateway"));
  // The snapshot may be recorded after the command has returned, so the test polls for it.
  ASSERT_TRUE(
      telemetry::Eventually([&] { return EventsOf(*c, "windows_hotspot_snapshot").size() == 1; }));
  const auto snap = EventsOf(*c, "windows_hotspot_snapshot").at(0);
  EXPECT_EQ(snap.result, "fail");
  EXPECT_EQ(snap.extra["snapshot_timing"], "command_return");
  EXPECT_EQ(Terminals(*c).at(0).attributes["failure_code"], "gateway_no_private_ipv4");
}

// Puts a local service behind the controller so that its answers can be held back while a flush
// runs.
class TelemetryFlushTest : public ControllerTest {
 protected:
  void SetUp() override {
    auto started = devservice::Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
  }
  Options FlushOptions() {
    Options o = TestOptions(service_->base_url());
    // Short limits let a flush give up quickly, far below the 60 second delay the tests script
    // into the service.
    o.seams.limits.terminal_flush = 200ms;
    o.seams.limits.exit_signal_wait = 100ms;
    return o;
  }
  std::unique_ptr<devservice::Service> service_;
};

TEST_F(TelemetryFlushTest, TheTerminalFlushReturnsAgainstAHeldUploadAndSaysSo) {
  service_->SetDefault("/log/engine", devservice::ScriptedAnswer::Status(200).WithDelay(60s));
  auto c = Make(FlushOptions());
  c->Telemetry().SetToken("tok-1");
  ControllerTestPeer::BeginAttempt(*c, "modern");
  const SteadyTime before = SteadyClock::now();
  ControllerTestPeer::EmitWiFiCancelled(*c, ContextCanceled());
  // 30 seconds is generous against the 200 ms flush limit but half the 60 second delay, so a slow
  // machine passes and a flush that waits for the answer fails.
  EXPECT_LT(SteadyClock::now() - before, 30s);
  EXPECT_THAT(lines_.Lines(), ::testing::Contains(::testing::StartsWith(
                                  "[wifi] terminal telemetry flush deferred to spool replay: ")));
  // The event is still in the spool, because the held upload has not acknowledged it.
  const auto cancelled = EventsOf(*c, "wifi_cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].result, "skip");
  // A cancelled context is reported as a stop by the user, with the result skip instead of a
  // failure.
  EXPECT_EQ(cancelled[0].error_code, "user_down");
  EXPECT_THAT(lines_.ControllerEvents().back(),
              HasSubstr(R"("outcome":"cancelled","reason":"user_down")"));
  EXPECT_THAT(lines_.ControllerEvents().back(), HasSubstr(R"("detail":"context canceled")"));
}

TEST_F(TelemetryFlushTest, TheExitFlushCancelsAHeldTokenFetch) {
  service_->SetDefault(devservice::kConfigEnginePath,
                       devservice::ScriptedAnswer::Status(200).WithDelay(60s));
  auto c = Make(FlushOptions());
  ControllerTestPeer::StartTelemetryPrime(*c);
  // Waits until the request has reached the service; otherwise the flush might run before there is
  // a fetch to cancel.
  ASSERT_TRUE(service_->WaitForRequests(1, 30s));
  DoneSignal prime = ControllerTestPeer::PrimeDone(*c);
  ASSERT_TRUE(prime);
  // Shows that the fetch is still pending, so the signal closing later can be put down to the
  // flush.
  EXPECT_FALSE(prime->closed());
  auto [ctx, cancel] = WithTimeout(Context(), 3s);
  (void)c->FlushTelemetry(ctx);
  // The wait ends after 10 seconds, well before the held answer would come at 60, so only a
  // cancelled fetch can pass.
  EXPECT_TRUE(prime->Wait(WithTimeout(Context(), 10s).first));
}

}  // namespace
}  // namespace vx::wifi::testing
