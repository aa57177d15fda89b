/*
 * Keeps three optional callbacks and the set of joined MACs under one mutex. Each Notify method
 * copies its callback under the lock and calls the copy after unlocking, so a callback may call
 * back into this object without deadlock.
 */
#include "wifi/dhcp/device_callbacks.h"

namespace vx::wifi {

void DhcpDeviceCallbacks::SetOnDiscover(OnDiscover f) {
  std::lock_guard lk(mu_);
  on_discover_ = std::move(f);
}

void DhcpDeviceCallbacks::SetOnAck(OnAck f) {
  std::lock_guard lk(mu_);
  on_ack_ = std::move(f);
}

void DhcpDeviceCallbacks::SetOnRelease(OnRelease f) {
  std::lock_guard lk(mu_);
  on_release_ = std::move(f);
}

void DhcpDeviceCallbacks::NotifyDiscover(const std::string& mac) {
  OnDiscover f;
  {
    std::lock_guard lk(mu_);
    f = on_discover_;
  }
  if (f) f(mac);
}

void DhcpDeviceCallbacks::NotifyAck(const std::string& mac) {
  OnAck f;
  bool first;
  {
    std::lock_guard lk(mu_);
    // True for a MAC's first acknowledgement, false for renewals until a release or Forget removes
    // it.
    first = joined_.insert(mac).second;
    f = on_ack_;
  }
  if (f) f(mac, first);
}

void DhcpDeviceCallbacks::NotifyRelease(const std::string& mac) {
  OnRelease f;
  {
    std::lock_guard lk(mu_);
    if (joined_.erase(mac) == 0) return;
    f = on_release_;
  }
  if (f) f(mac);
}

void DhcpDeviceCallbacks::Forget(const std::string& mac) {
  std::lock_guard lk(mu_);
  joined_.erase(mac);
}

bool DhcpDeviceCallbacks::Joined(const std::string& mac) const {
  std::lock_guard lk(mu_);
  return joined_.count(mac) != 0;
}

}  // namespace vx::wifi
