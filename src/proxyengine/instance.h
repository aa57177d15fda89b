// One running proxy engine: made from parsed options (Create checks and
// builds, binding and creating nothing), started (the local API, the TUN
// adapter with its addresses and automatic routes, the flows it takes) and
// closed (in reverse; also after a partial start; twice is harmless).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "proxyengine/options.h"
#include "proxyengine/outbound.h"
#include "proxyengine/traffic.h"

namespace vx::proxyengine {

class ClashApi;
class RelayLoop;
class TunInbound;

// The name of the TUN adapter when the options give none.
inline constexpr const char* kDefaultInterfaceName = "vudud";

class Instance {
 public:
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  static Result<std::unique_ptr<Instance>> Create(const Options& options);

  Error Start();
  Error Close();

  // For the local API and tests.
  Outbound* FindOutbound(const std::string& tag) const;
  const std::vector<std::unique_ptr<Outbound>>& outbounds() const { return outbounds_; }
  TrafficTotals& totals() { return totals_; }
  // The local API's address once started ("127.0.0.1:9090"), else "".
  std::string api_address() const;

  // Sends one TUN flow's bytes to the final outbound; returns when the
  // flow is done.
  void CarryStream(std::unique_ptr<Stream> app, const Destination& d);
  void CarryPackets(std::unique_ptr<PacketLink> app, const Destination& d);

 private:
  explicit Instance(Options options);
  template <class End, class DialFn, class RelayFn>
  void Carry(std::unique_ptr<End> app, const Destination& d, DialFn dial, RelayFn relay);

  Options options_;
  std::vector<std::unique_ptr<Outbound>> outbounds_;
  Outbound* final_ = nullptr;
  TrafficTotals totals_;

  std::mutex mu_;
  bool started_ = false;
  bool closed_ = false;
  std::unique_ptr<ClashApi> api_;
  // Relays the flows' streams; without it (it could not start) each flow
  // is relayed by threads of its own.
  std::unique_ptr<RelayLoop> loop_;
  std::vector<std::unique_ptr<TunInbound>> tuns_;
  std::pair<Context, Canceller> run_ = WithCancel(Context::Background());
};

}  // namespace vx::proxyengine
