/*
 * Starts what a connect benchmark needs and ties it together through shared names and ports. The
 * constructor brings up the shadowsocks peer and the service's fixtures, stores an engine
 * configuration that leads to that peer, then prepares the simulated PC; EngineOptions points an
 * engine at the result. The first failure is kept in error_ and ends the setup, so callers check
 * error() before using service() or EngineOptions(), which need service_ to be set.
 */
#include "support/connect_rig.h"

#include <vector>

#include "base/strcat.h"
#include "devservice/pc_preparation.h"
#include "devservice/service_model.h"
#include "support/loopback_services.h"
#include "win/dev_pc.h"

namespace vx::bench {
namespace {

constexpr const char* kPassword = "bench";
// The target's name, the PC's preparation and the delay URL must all use this same host.
constexpr const char* kDelayTargetName = "connectivity.example";

}  // namespace

ConnectRig::ConnectRig(const ConnectRigOptions& options)
    : ss_(vx::testing::ProxyPeer::Shadowsocks("aes-256-gcm", kPassword)) {
  if (!ss_) {
    error_ = ss_.error;
    return;
  }
  auto t = devservice::TimeServer::Start();
  auto c = devservice::ConnectivityTarget::Start({.names = {kDelayTargetName}});
  auto s = devservice::Service::Start();
  // The three are moved into the members only when all have started.
  if (!t.ok() || !c.ok() || !s.ok()) {
    error_ = "the service's fixtures did not start";
    return;
  }
  time_ = std::move(*t);
  target_ = std::move(*c);
  service_ = std::move(*s);
  service_->SetDefault("/log/engine", devservice::ScriptedAnswer::Status(503));
  service_->SetDefault("/log/funnel", devservice::ScriptedAnswer::Status(503));
  // Chosen before the configuration is written, because the document and EngineOptions must name
  // the same address.
  api_ = StrCat("127.0.0.1:", vx::testing::FreeLoopbackPort());

  const bool outside = !options.peer_address.empty();
  const std::string server = outside ? options.peer_address : "127.0.0.1";
  const std::uint16_t port = outside ? options.peer_port : ss_->port();
  // The values are spliced in without JSON escaping, so none may contain a quote or a backslash.
  if (Error err = service_->model().SetConfigDocument(
          StrCat(R"({"inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30"],)",
                 R"("auto_route":true}],"outbounds":[)",
                 R"({"type":"selector","tag":"proxy","outbounds":["ss"]},)",
                 R"({"type":"shadowsocks","tag":"ss","server":")", server, R"(","server_port":)",
                 port, R"(,"method":"aes-256-gcm","password":")", kPassword, R"("},)",
                 R"({"type":"direct","tag":"direct"}],"route":{"final":"proxy"},)",
                 R"("experimental":{"clash_api":{"external_controller":")", api_, R"("}}})"))) {
    error_ = err.text();
    return;
  }
  std::vector<win::DevPcService> peer;
  if (outside) {
    // TCP and UDP each need an entry; both lead the public address to the peer's loopback port.
    for (int protocol : {6, 17}) {
      peer.push_back({.address = options.peer_address,
                      .port = options.peer_port,
                      .protocol = protocol,
                      .answered_by_port = ss_->port()});
    }
  }
  if (Error err = devservice::PrepareSimulatedPc(*time_, *target_, {kDelayTargetName}, "", peer)) {
    error_ = err.text();
  }
}

engine::Options ConnectRig::EngineOptions() const {
  engine::Options o;
  o.server = service_->base_url();
  o.clash_api = api_;
  o.machine_id = "m-0001";
  o.version = "1.9.12";
  o.locale = "zh-CN";
  o.console = [](std::string_view) {};
  o.reporter.spool_path = "";
  o.failover.delay_target = StrCat("https://", kDelayTargetName, "/generate_204");
  return o;
}

}  // namespace vx::bench
