#include "support/connectable_pc.h"

#include "base/strcat.h"
#include "devservice/pc_preparation.h"
#include "devservice/service_model.h"

namespace vx::testing {
namespace {

constexpr const char* kMethod = "aes-256-gcm";
constexpr const char* kPassword = "connectable pc";

// What the engine's delay tests fetch by default.
constexpr const char* kDelayTargetName = "www.gstatic.com";

std::string ConfigDocument(std::uint16_t ss_port) {
  return StrCat(R"({"inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30"],)",
                R"("auto_route":true}],"outbounds":[)",
                R"({"type":"selector","tag":"proxy","outbounds":["shadowsocks"]},)",
                R"({"type":"shadowsocks","tag":"shadowsocks","server":"127.0.0.1",)",
                R"("server_port":)", ss_port, R"(,"method":")", kMethod, R"(","password":")",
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
  if (Error err =
          pc->service_->model().SetConfigDocument(ConfigDocument(pc->shadowsocks_->port()))) {
    return err;
  }
  if (Error err = devservice::PrepareSimulatedPc(*pc->time_, *pc->target_, {kDelayTargetName})) {
    return err;
  }
  return pc;
}

ConnectablePc::~ConnectablePc() = default;

}  // namespace vx::testing
