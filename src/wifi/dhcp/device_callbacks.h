// The DHCP server's reports to the attempt's device tracking: a client's
// discover, its acknowledgements (the first one flagged) and its release.
// Each callback may be empty, and runs outside the record's lock on the
// request's task.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace vx::wifi {

class DhcpDeviceCallbacks {
 public:
  using OnDiscover = std::function<void(const std::string& mac)>;
  using OnAck = std::function<void(const std::string& mac, bool first)>;
  using OnRelease = std::function<void(const std::string& mac)>;

  // Set by the server's creator before the preflight.
  void SetOnDiscover(OnDiscover f);
  void SetOnAck(OnAck f);
  void SetOnRelease(OnRelease f);

  void NotifyDiscover(const std::string& mac);
  // First when the MAC was not yet joined; it joins.
  void NotifyAck(const std::string& mac);
  // Only for a joined MAC, which then leaves.
  void NotifyRelease(const std::string& mac);
  // A MAC whose lease was reclaimed leaves without a release report.
  void Forget(const std::string& mac);

  bool Joined(const std::string& mac) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> joined_;  // guarded by mu_
  OnDiscover on_discover_;        // guarded by mu_
  OnAck on_ack_;                  // guarded by mu_
  OnRelease on_release_;          // guarded by mu_
};

}  // namespace vx::wifi
