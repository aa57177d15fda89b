// The engine program's only door to Windows networking. `Manager` is what
// hotspot and engine code hold; `GatewayManager` adds gateway mode. One
// type, WinManager, serves both, so a holder of a Manager finds the gateway
// side with a dynamic_pointer_cast.
//
// Everything that matters lives in Windows and in the data folder's
// journals; a manager keeps only the bypass router's saved IPEnableRouter
// value, so any number may exist side by side and each may be used from
// several tasks at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "winnet/adapter.h"

namespace vx::winnet {

class Manager {
 public:
  virtual ~Manager() = default;

  virtual Result<Adapter> FindAdapter(std::string_view text) = 0;
  virtual Result<bool> IsElevated() = 0;
  virtual Result<std::vector<Adapter>> ListAdapters() = 0;
};

class GatewayManager {
 public:
  virtual ~GatewayManager() = default;
};

class WinManager final : public Manager, public GatewayManager {
 public:
  Result<Adapter> FindAdapter(std::string_view text) override;
  Result<bool> IsElevated() override;
  Result<std::vector<Adapter>> ListAdapters() override;

  // The system-wide IP routing switch: IPEnableRouter of the TCP/IP
  // parameters, written as a REG_DWORD.
  Error SetIPEnableRouter(std::uint32_t value);

 private:
  // Held while the bypass router reads the machine's baseline and creates
  // its journal; guards the two fields below.
  std::mutex mu_;
  // Whether this manager saved IPEnableRouter for its bypass router, and
  // the value it read before the first change.
  bool ip_router_saved_ = false;
  std::uint32_t ip_router_old_ = 0;
};

// A new manager: nothing opened, nothing read.
std::shared_ptr<Manager> New();

}  // namespace vx::winnet
