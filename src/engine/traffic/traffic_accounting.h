// Traffic accounting of one connect: the bytes the proxy engine moved
// (upload plus download) are reported as their growth since the last
// acknowledged report, each report written to the pending-usage file
// before it is sent and sent under an identifier that stays until the
// service acknowledges it. A report left by an earlier run is sent first;
// one of an earlier program version is sent under that version, with the
// replay token the service issued for it.
//
// One gate serialises the baseline, the loop's reports and the down's last
// report; each waits for it only as long as its context lasts. The record,
// the baseline and the file are touched only while the gate is held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "billing/client.h"
#include "engine/clash_api.h"
#include "engine/prepared.h"
#include "engine/traffic/traffic_pending.h"
#include "engine/usage_report.h"

namespace vx::engine {

// One "traffic_report": ok or not, its code and error, the bytes of the
// report, the total read at its start (0 for a replay) and whether the
// service had it already.
using TrafficReportSink = std::function<void(bool ok, std::string_view code, const Error& err,
                                             int64_t delta, int64_t total, bool deduplicated)>;
// The proxy engine's totals at `address`.
using TotalsReader = std::function<Result<TrafficTotals>(const Context&, std::string_view address)>;

// The code of the event that reports a pending file moved aside.
inline constexpr std::string_view kPendingUnusable = "pending_unusable";

struct TrafficAccountingConfig {
  billing::Client client;  // the connect's client
  std::string machine_id;
  std::string version;
  std::string mode;
  std::string clash_api;
  std::string path;  // the pending-usage file of the mode ("" when there is none)
  ReplayTokens replay_tokens;
  TrafficReportSink emit;
  // Absent: ClashTotalUpDownContext.
  TotalsReader read_total;
  // Names the files moved aside; absent: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
};

// 32 lower-case hex digits from 16 random bytes.
Result<std::string> TrafficID();

class TrafficAccounting final : public UsageReport {
 public:
  // Loads the mode's file (keeping a failure for the baseline) and draws a
  // session identifier. Never fails itself.
  explicit TrafficAccounting(TrafficAccountingConfig config);

  // Once per connect: settles a record found on disk (one that can never
  // pass is moved aside and reported; one of an earlier version is
  // replayed), then reads the current total as the baseline.
  Error CaptureBaseline(const Context& ctx);
  // Sends what is pending, then the growth since the baseline.
  Error Report(const Context& ctx) override;

  const std::string& session_id() const { return session_id_; }

 private:
  class GateHold;

  Error Lock(const Context& ctx);
  void Unlock();
  // The settling of CaptureBaseline, under the gate.
  Error SettleRecordFound();
  // Moves the file behind a failure that can never pass aside.
  Error SetAside(const Error& why);
  Error ReplayPredecessorPending(const Context& ctx);
  Error DrainPending(const Context& ctx, const billing::Client& client, std::string_view version,
                     int64_t total);
  Result<TrafficTotals> ReadTotal(const Context& ctx) const;
  void Emit(bool ok, std::string_view code, const Error& err, int64_t delta, int64_t total,
            bool deduplicated) const;

  std::mutex gate_mu_;
  std::condition_variable_any gate_cv_;
  bool gate_free_ = true;

  const TrafficAccountingConfig c_;
  std::string session_id_;
  int64_t baseline_ = 0;
  bool ready_ = false;
  std::optional<TrafficPending> pending_;
  std::string pending_source_;  // the file `pending_` or `load_err_` concerns
  Error load_err_;
};

}  // namespace vx::engine
