// Shared helpers of the reporter tests: a reporter on a fresh simulated
// machine with fixed clocks, a client log that keeps what it is handed, and
// a peer that looks inside.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/sim_machine.h"
#include "telemetry/event_record.h"
#include "telemetry/reporter.h"
#include "telemetry/reporter_core.h"

namespace vx::telemetry {

struct ReporterTestPeer {
  static ReporterCore& Core(const Reporter& r) { return *r.core_; }
};

class RecordingClientLog : public ClientLog {
 public:
  bool TryWrite(ClientLogRecord record) override {
    std::lock_guard lock(mu_);
    records_.push_back(std::move(record));
    return true;
  }
  void Close() override {
    std::lock_guard lock(mu_);
    ++closes_;
  }
  Error CloseContext(const Context& ctx) override {
    Close();
    return ctx.Err();
  }
  std::vector<ClientLogRecord> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  int closes() const {
    std::lock_guard lock(mu_);
    return closes_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<ClientLogRecord> records_;
  int closes_ = 0;
};

// A steady clock the test moves by hand.
class ManualSteadyClock {
 public:
  SteadyTime Now() const {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Advance(SteadyDuration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  SteadyNow AsFunction() {
    return [this] { return Now(); };
  }

 private:
  mutable std::mutex mu_;
  SteadyTime now_ = SteadyClock::now();
};

inline constexpr int64_t kFixedUnixMillis = 1760000000123;

// Nothing listens there: an upload a test did not arrange fails at once.
inline constexpr const char* kDeadServer = "http://127.0.0.1:1";

inline ReporterIdentity TestIdentity() {
  return {.server = kDeadServer,
          .machine_id = "m-0001",
          .version = "1.9.12",
          .locale = "zh-CN",
          .build_commit = "abc1234",
          .build_time = "2026-01-02T03:04:05Z"};
}

// Expects the values a reporter made with TestIdentity() stamps while no
// attempt is open; `stamped` is an Event or an EventScope of `r`.
template <typename Stamped>
void ExpectTestIdentityScope(const Stamped& stamped, const Reporter& r) {
  EXPECT_EQ(stamped.app_session, r.AppSession());
  EXPECT_EQ(stamped.attempt_session, "");
  EXPECT_EQ(stamped.machine_id, "m-0001");
  EXPECT_EQ(stamped.version, "1.9.12");
  EXPECT_EQ(stamped.build_commit, "abc1234");
  EXPECT_EQ(stamped.build_time, "2026-01-02T03:04:05Z");
  EXPECT_EQ(stamped.os, "windows/amd64");
  EXPECT_EQ(stamped.locale, "zh-CN");
}

// An event as this build records it, of the test identity's machine and
// version; `n` makes its identifiers distinct.
inline Event SampleEvent(std::string step, int n = 0) {
  Event e;
  e.ts = kFixedUnixMillis + n;
  e.session = "0123456789abcdef";
  e.app_session = "fedcba9876543210";
  char id[65];
  std::snprintf(id, sizeof id, "%064x", n);
  e.event_id = id;
  e.machine_id = "m-0001";
  e.version = "1.9.12";
  e.os = std::string(kOs);
  e.step = std::move(step);
  e.result = std::string(kResultOk);
  return e;
}

class ReporterTest : public testing::SimMachineTest {
 protected:
  // A reporter with a fixed wall clock, a recording client log and upload
  // retries that do not wait.
  Reporter Make(ReporterOptions options = {}, ReporterIdentity identity = TestIdentity()) {
    if (options.upload_retry_waits == kUploadRetryWaits) options.upload_retry_waits = {};
    if (!options.wall_clock) {
      options.wall_clock = [] {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(kFixedUnixMillis));
      };
    }
    if (!options.client_log) options.client_log = client_log_;
    return Reporter::New(std::move(identity), std::move(options));
  }

  static ReporterCore& Core(const Reporter& r) { return ReporterTestPeer::Core(r); }
  static std::vector<Event> Buffered(const Reporter& r) {
    std::lock_guard lock(Core(r).mu);
    return {Core(r).buf.begin(), Core(r).buf.end()};
  }
  static std::vector<Event> Spooled(const Reporter& r) {
    std::lock_guard lock(Core(r).mu);
    std::vector<Event> out;
    for (const SpoolEntry& entry : Core(r).spool) out.push_back(entry.event);
    return out;
  }
  static bool FlushPending(const Reporter& r) { return Core(r).flush_requests.HasValue(); }
  static void DropFlushRequest(const Reporter& r) { (void)Core(r).flush_requests.TryReceive(); }

  std::shared_ptr<RecordingClientLog> client_log_ = std::make_shared<RecordingClientLog>();
};

// Polls `done` until it holds or `limit` passes (a guard against hangs, not
// a speed check).
inline bool Eventually(const std::function<bool()>& done,
                       SteadyDuration limit = std::chrono::seconds(10)) {
  const SteadyTime until = SteadyClock::now() + limit;
  while (!done()) {
    if (SteadyClock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace vx::telemetry
