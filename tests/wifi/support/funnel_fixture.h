// Device trackers for tests: a coordinator over a fixed salt, a reporter
// that records what it is sent (and can hold a call until released), and
// unicast addresses to join.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/strcat.h"
#include "devicefunnel/coordinator.h"
#include "devicefunnel/hasher.h"
#include "wifi/funnel/device_funnel_tracker.h"
#include "wifi/funnel/peer_sampler.h"

namespace vx::wifi::testing {

inline constexpr const char* kTestAttempt = "0123456789abcdef";

// The n-th of a run of distinct unicast addresses.
inline std::string TestMac(int n) {
  static constexpr char kHex[] = "0123456789abcdef";
  return StrCat("02:00:00:00:", kHex[(n >> 4) & 15], kHex[n & 15], ":", kHex[(n >> 12) & 15],
                kHex[(n >> 8) & 15]);
}

inline std::unique_ptr<devicefunnel::Coordinator> TestCoordinator(
    devicefunnel::SteadyNow clock = {}) {
  auto hasher = devicefunnel::Hasher::New(std::string(devicefunnel::kSaltSize, 's'));
  EXPECT_TRUE(hasher.ok());
  auto c = devicefunnel::Coordinator::New(*hasher, {.clock = std::move(clock)});
  EXPECT_TRUE(c.ok());
  return std::move(*c);
}

struct SentEvent {
  std::string name;
  std::string device_hash;  // "" for a hotspot-wide event
  std::string attempt;
  nlohmann::json attributes;
};

class RecordingFunnelReporter final : public DeviceFunnelReporter {
 public:
  Result<std::string> EmitDeviceFunnelForAttempt(
      std::string_view name, std::string_view device_hash, std::string_view attempt,
      const telemetry::FunnelAttributes& attrs) override {
    return Record({std::string(name), std::string(device_hash), std::string(attempt), attrs});
  }
  Result<std::string> EmitFunnelForAttempt(std::string_view name, std::string_view attempt,
                                           const telemetry::FunnelAttributes& attrs) override {
    return Record({std::string(name), "", std::string(attempt), attrs});
  }

  // The next calls wait inside the reporter until Release.
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits (bounded) until a call is held inside the reporter.
  bool WaitHolding() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return holding_ > 0; });
  }
  // Waits (bounded) until `n` events were sent.
  bool WaitSent(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return sent_.size() >= n; });
  }
  std::vector<SentEvent> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const SentEvent& e : Sent()) out.push_back(e.name);
    return out;
  }

 private:
  Result<std::string> Record(SentEvent e) {
    std::unique_lock lock(mu_);
    ++holding_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    --holding_;
    sent_.push_back(std::move(e));
    cv_.notify_all();
    return std::string(64, 'e');
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int holding_ = 0;
  std::vector<SentEvent> sent_;
};

// Sampler ticks the test gives one at a time; it can wait until the
// sampler is waiting again, so each tick's work is done when it returns.
class DrivenSampleTicks {
 public:
  PeerSampleTicksFactory Factory() {
    return [this](SteadyDuration period) -> std::unique_ptr<PeerSampleTicks> {
      {
        std::lock_guard lock(state_->mu);
        state_->periods.push_back(period);
      }
      return std::make_unique<Ticks>(state_);
    };
  }
  // Gives one tick to the sampler waiting or about to wait.
  void Tick() {
    std::lock_guard lock(state_->mu);
    ++state_->pending;
    if (state_->bell != nullptr) state_->bell->Ring();
  }
  // Waits (bounded) until the sampler has entered its `n`-th wait.
  bool WaitWaits(int n) {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return state_->waits >= n; });
  }
  int Waits() {
    std::lock_guard lock(state_->mu);
    return state_->waits;
  }
  // Gives a tick and waits until the sampler waits again.
  bool TickAndSettle() {
    const int waits = Waits();
    Tick();
    return WaitWaits(waits + 1);
  }
  // Samplers holding ticks now.
  int Live() {
    std::lock_guard lock(state_->mu);
    return state_->live;
  }
  std::vector<SteadyDuration> Periods() {
    std::lock_guard lock(state_->mu);
    return state_->periods;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int pending = 0;
    int waits = 0;
    int live = 0;
    Doorbell* bell = nullptr;
    std::vector<SteadyDuration> periods;
  };
  class Ticks final : public PeerSampleTicks {
   public:
    explicit Ticks(std::shared_ptr<State> s) : s_(std::move(s)) {
      std::lock_guard lock(s_->mu);
      ++s_->live;
    }
    ~Ticks() override {
      std::lock_guard lock(s_->mu);
      s_->bell = nullptr;
      --s_->live;
      s_->cv.notify_all();
    }
    bool Wait(const Context& ctx, Doorbell& bell) override {
      {
        std::lock_guard lock(s_->mu);
        s_->bell = &bell;
        ++s_->waits;
        s_->cv.notify_all();
        if (Take()) return true;
      }
      bell.Wait(ctx);
      std::lock_guard lock(s_->mu);
      return Take();
    }

   private:
    bool Take() {
      if (s_->pending == 0) return false;
      --s_->pending;
      return true;
    }
    std::shared_ptr<State> s_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A tracker over a fresh coordinator, sending to `reporter`.
inline std::shared_ptr<DeviceFunnelTracker> TestTracker(
    std::shared_ptr<DeviceFunnelReporter> reporter, std::function<void()> legacy_joined = {},
    devicefunnel::SteadyNow clock = {}) {
  auto t = NewDeviceFunnelTracker(TestCoordinator(std::move(clock)), std::move(reporter),
                                  kTestAttempt, std::move(legacy_joined));
  EXPECT_TRUE(t.ok()) << t.error().text();
  return t.ok() ? *t : nullptr;
}

}  // namespace vx::wifi::testing
