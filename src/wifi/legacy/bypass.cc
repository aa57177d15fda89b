// The bypass router between the hosted network and the TUN, brought to a
// stable state together with the program's DHCP server: SharedAccess kept
// away while the router is set and proven, the server started on the
// hotspot, the engine's nodes proven through the TUN, and only then the
// server's replies let out.
#include "wifi/controller/controller.h"
#include "wifi/dhcp/dhcp_server.h"

namespace vx::wifi {
namespace {

inline constexpr SteadyDuration kBypassStabilizeLimit = std::chrono::seconds(120);
inline constexpr SteadyDuration kBypassFinalCheckLimit = std::chrono::seconds(20);
// The time service the engine's proof must reach through the TUN.
inline constexpr std::string_view kRouteProofDestination = "216.239.35.0";

}  // namespace

Error Controller::BringUpBypass(const Context& ctx) {
  SetAttemptStep("bypass_setup");
  telemetry::Span span = tel_.Begin("ics_bind");
  std::shared_ptr<DhcpServer> server;
  uint32_t hotspot = 0;
  uint32_t tun = 0;
  {
    std::lock_guard lock(mu_);
    server = dhcp_;
    hotspot = hotspot_idx_;
    tun = tun_idx_;
  }
  if (!server) {
    span.Fail("dhcp_preflight_lost", {});
    return MakeError("DHCP preflight 状态丢失");
  }
  const telemetry::Extra both{{"hotspot_idx", hotspot}, {"tun_idx", tun}};
  const NetworkStep verify = [m = m_, hotspot, tun](const Context& c) {
    return m->VerifyBypassRouterContext(c, hotspot, tun);
  };

  {
    auto [stable_ctx, cancel] = WithTimeout(ctx, kBypassStabilizeLimit);
    {
      std::lock_guard lock(mu_);
      bypass_attempted_ = true;
    }
    const Error err = server->StabilizeNetwork(
        stable_ctx,
        [m = m_, hotspot, tun](const Context& c) {
          return m->EnableBypassRouterContext(c, hotspot, tun);
        },
        verify);
    if (err) {
      span.Fail("bypass_verify_error", err, both);
      return Wrap(err, "旁路路由器稳定/验证失败");
    }
  }

  if (Error err = server->Start(hotspot)) {
    tel_.Emit("dhcp_start", telemetry::kResultFail, "dhcp_error", err.text(), {});
    span.Fail("dhcp_error", err, telemetry::Extra{{"hotspot_idx", hotspot}});
    return Wrap(err, "DHCP 启动失败");
  }

  SetAttemptStep("node_ready");
  const Error ready = eng_->FinalizeReady([m = m_, tun](const Context& c) {
    return m->VerifyDestinationRouteContext(c, kRouteProofDestination, tun);
  });
  if (ready) {
    span.Fail("no_usable_node", ready, both);
    return Wrap(ready, "节点 HTTP/UDP 就绪验证失败");
  }

  SetAttemptStep("bypass_setup");
  {
    auto [final_ctx, cancel] = WithTimeout(ctx, kBypassFinalCheckLimit);
    if (Error err = server->FinalizeReady(final_ctx, verify)) {
      span.Fail("bypass_final_snapshot", err, both);
      return Wrap(err, "DHCP ready 前最终快照失败");
    }
  }
  Set([](wifi::Status& s) { s.ics_bound = true; });
  span.OK(telemetry::Extra{{"hotspot_idx", hotspot}, {"tun_idx", tun}, {"gw", kHotspotGateway}});
  return {};
}

}  // namespace vx::wifi
