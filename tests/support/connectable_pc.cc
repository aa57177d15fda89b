/*
 * Starts a shadowsocks peer, a time server, a connectivity target and the development service in
 * turn, then prepares the simulated machine to reach them. The configuration document and the peer
 * table are built from the same address and port constants, and the peer gets the same method and
 * password, so an engine that follows the document ends at the peer started here. A failing step
 * returns its error at once, and the half-built object releases what it already holds.
 */
#include "support/connectable_pc.h"

#include "base/strcat.h"
#include "devservice/pc_preparation.h"
#include "devservice/service_model.h"

namespace vx::testing {
namespace {

constexpr const char* kMethod = "aes-256-gcm";
// Where the PC reaches the shadowsocks peer: a public address its outside
// table answers on the peer's loopback port, as a real node would be.
constexpr const char* kPeerAddress = "192.0.2.41";
constexpr std::uint16_t kPeerPort = 8388;
constexpr const char* kPassword = "connectable pc";

// What the engine's delay tests fetch by default.
constexpr const char* kDelayTargetName = "www.gstatic.com";

// The tags tie the parts together: the route's final "proxy" is the selector's tag, and the
// selector's one member is the shadowsocks outbound's tag. Renaming one means renaming its
// references.
std::string ConfigDocument() {
  return StrCat(R"({"inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30"],)",
                R"("auto_route":true}],"outbounds":[)",
                R"({"type":"selector","tag":"proxy","outbounds":["shadowsocks"]},)",
                R"({"type":"shadowsocks","tag":"shadowsocks","server":")", kPeerAddress,
                R"(","server_port":)", kPeerPort, R"(,"method":")", kMethod, R"(","password":")",
                kPassword, R"("},)", R"({"type":"direct","tag":"direct"}],)",
                R"("route":{"final":"proxy"},)",
                R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:9090"}}})");
}

}  // namespace

Result<std::unique_ptr<ConnectablePc>> ConnectablePc::Start() {
  std::unique_ptr<ConnectablePc> pc(new ConnectablePc());
  pc->shadowsocks_ = ProxyPeer::Shadowsocks(kMethod, kPassword);
  if (!pc->shadowsocks_) {
    return MakeError("peer_failed", "ss-server: " + pc->shadowsocks_.error);
  }
  auto time = devservice::TimeServer::Start();
  if (!time.ok()) return time.error();
  pc->time_ = std::move(*time);
  auto target = devservice::ConnectivityTarget::Start({.names = {kDelayTargetName}});
  if (!target.ok()) return target.error();
  pc->target_ = std::move(*target);
  auto service = devservice::Service::Start();
  if (!service.ok()) return service.error();
  pc->service_ = std::move(*service);
  if (Error err = pc->service_->model().SetConfigDocument(ConfigDocument())) {
    return err;
  }
  const std::uint16_t ss = pc->shadowsocks_->port();
  const std::vector<win::DevPcService> peer = {
      {.address = kPeerAddress, .port = kPeerPort, .protocol = 6, .answered_by_port = ss},
      {.address = kPeerAddress, .port = kPeerPort, .protocol = 17, .answered_by_port = ss}};
  if (Error err =
          devservice::PrepareSimulatedPc(*pc->time_, *pc->target_, {kDelayTargetName}, "", peer)) {
    return err;
  }
  return pc;
}

ConnectablePc::~ConnectablePc() = default;

}  // namespace vx::testing
