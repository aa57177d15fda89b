// A TUN inbound: its Wintun adapter, addresses and automatic routes, and
// the task that takes the flows of its session and hands each to a task of
// its own. Stop ends the session, aborts every flow still relayed and waits
// for their tasks; then the adapter goes, with its addresses and routes.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/result.h"
#include "proxyengine/options.h"
#include "proxyengine/outbound.h"
#include "win/wintun.h"

namespace vx::proxyengine {

class TunInbound {
 public:
  using StreamHandler = std::function<void(std::unique_ptr<Stream>, const Destination&)>;
  using PacketHandler = std::function<void(std::unique_ptr<PacketLink>, const Destination&)>;

  TunInbound(InboundOptions options, StreamHandler on_stream, PacketHandler on_packets);
  ~TunInbound();

  // Creates the adapter and everything on it; on failure what was made
  // stays for Stop to undo.
  Error Start();
  void Stop();

  // Registers a stream or link of a flow so Stop can abort it.
  void Track(Stream* s);
  void Untrack(Stream* s);
  void Track(PacketLink* p);
  void Untrack(PacketLink* p);

 private:
  void ReadFlows(win::WINTUN_SESSION_HANDLE session);
  template <class End>
  void Register(std::set<End*>& set, End* end);
  template <class End>
  void Forget(std::set<End*>& set, End* end);
  void Run(std::function<void()> work);

  InboundOptions options_;
  StreamHandler on_stream_;
  PacketHandler on_packets_;
  win::WINTUN_ADAPTER_HANDLE adapter_ = nullptr;
  win::WINTUN_SESSION_HANDLE session_ = nullptr;
  std::jthread reader_;

  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  bool stopping_ = false;
  std::set<Stream*> streams_;
  std::set<PacketLink*> links_;
};

// The error texts a start shows for the adapter.
Error CreateAdapterError(win::DWORD error);

}  // namespace vx::proxyengine
