// Holds DHCP replies back until the data path behind the hotspot is
// proven, and lets the teardown stop replies and wait for those under way.
#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

namespace vx::wifi {

class DhcpReplyGate {
 public:
  // Opens the gate.
  void Enable();
  // True: a reply may be sent, and counts as under way until End.
  bool Begin();
  void End();
  // Closes the gate, then waits until no reply is under way. Every Begin
  // after it returns false until the next Enable.
  void Deactivate();

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  bool ready_ = false;  // guarded by mu_
  int inflight_ = 0;    // guarded by mu_
};

// One reply under way, ended on every way out unless ended earlier.
class ReplyInFlight {
 public:
  explicit ReplyInFlight(DhcpReplyGate& gate) : gate_(&gate) {}
  ReplyInFlight(const ReplyInFlight&) = delete;
  ReplyInFlight& operator=(const ReplyInFlight&) = delete;
  ~ReplyInFlight() { End(); }
  void End() {
    if (gate_ != nullptr) std::exchange(gate_, nullptr)->End();
  }

 private:
  DhcpReplyGate* gate_;
};

}  // namespace vx::wifi
