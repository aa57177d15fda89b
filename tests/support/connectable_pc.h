// A development PC on which the real engine program connects, as
// scripts/run.sh prepares it: the development service handing out a
// configuration whose selector holds an ss-server peer (on loopback,
// reached at a public address of the PC's outside table), its
// time server and connectivity target beside it, and the simulated machine
// prepared to reach them (devservice/pc_preparation.h). Everything stops
// with the object, the peer by its process id.
//
//   auto pc = vx::testing::ConnectablePc::Start();
//   ASSERT_TRUE(pc.ok()) << pc.error().text();
//   ... vx-helper-wifi -serve -machine m-1 -server (*pc)->server() ...
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "devservice/connectivity_target.h"
#include "devservice/service.h"
#include "devservice/time_server.h"
#include "support/proxy_peers.h"

namespace vx::testing {

class ConnectablePc {
 public:
  // On the machine VX_SIM_MACHINE names, which it prepares.
  static Result<std::unique_ptr<ConnectablePc>> Start();
  ~ConnectablePc();
  ConnectablePc(const ConnectablePc&) = delete;
  ConnectablePc& operator=(const ConnectablePc&) = delete;

  // The service's base URL, for the engine's -server.
  const std::string& server() const { return service_->base_url(); }
  devservice::Service& service() { return *service_; }

 private:
  ConnectablePc() = default;

  ProxyPeer::Started shadowsocks_;
  std::unique_ptr<devservice::TimeServer> time_;
  std::unique_ptr<devservice::ConnectivityTarget> target_;
  std::unique_ptr<devservice::Service> service_;
};

}  // namespace vx::testing
