/*
 * Counts replies under one mutex: each successful Begin needs one End, and Deactivate shuts out
 * new ones before it waits for the count to reach zero.
 */
#include "wifi/dhcp/reply_gate.h"

namespace vx::wifi {

void DhcpReplyGate::Enable() {
  std::lock_guard lk(mu_);
  ready_ = true;
}

bool DhcpReplyGate::Begin() {
  std::lock_guard lk(mu_);
  if (!ready_) return false;
  ++inflight_;
  return true;
}

void DhcpReplyGate::End() {
  bool idle;
  {
    std::lock_guard lk(mu_);
    idle = --inflight_ == 0;
  }
  if (idle) idle_.notify_all();
}

void DhcpReplyGate::Deactivate() {
  std::unique_lock lk(mu_);
  ready_ = false;
  idle_.wait(lk, [this] { return inflight_ == 0; });
}

}  // namespace vx::wifi
