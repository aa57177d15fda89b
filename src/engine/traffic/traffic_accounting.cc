/*
 * Reports the proxy engine's traffic as growth over a baseline, with a record on disk that
 * outlives a crash or a failed send. The constructor loads an earlier record, CaptureBaseline
 * settles it and reads the starting total, and only then can Report do its work. Report turns
 * growth into a pending record, saves it and hands it to DrainPending, which sends it in pieces
 * and moves the baseline on as they are acknowledged. CaptureBaseline and Report hold the gate for
 * their whole run, and the private steps they call rely on that.
 */
#include "engine/traffic/traffic_accounting.h"

#include <algorithm>
#include <utility>

#include "base/ids.h"

namespace vx::engine {
namespace {

// Whether a failure of the record found on disk can never pass, so that
// leaving the file would block every later connect.
bool NeverPasses(const Error& err, const std::optional<TrafficPending>& record) {
  if (HasCode(err, kPendingCorrupt) || HasCode(err, kPendingIdentityMismatch) ||
      HasCode(err, kPredecessorModeUnsupported)) {
    return true;
  }
  // A version outside those the service still issues replay tokens for.
  return HasCode(err, kPredecessorCredentialUnavailable) && record &&
         !IsReplayableVersion(record->app_version);
}

}  // namespace

Result<std::string> TrafficID() { return RandomHexId(kHexId32); }

// Only releases the gate, so it must be created right after a Lock that succeeded; one created
// without it would free a gate that another caller holds.
class TrafficAccounting::GateHold {
 public:
  explicit GateHold(TrafficAccounting& t) : t_(t) {}
  ~GateHold() { t_.Unlock(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  TrafficAccounting& t_;
};

TrafficAccounting::TrafficAccounting(TrafficAccountingConfig config) : c_(std::move(config)) {
  PendingLoad loaded =
      LoadTrafficPendingForMode(c_.path, c_.machine_id, c_.version, c_.mode, c_.replay_tokens);
  pending_ = std::move(loaded.record);
  pending_source_ = std::move(loaded.source);
  load_err_ = std::move(loaded.error);
  Result<std::string> id = TrafficID();
  if (id.ok()) {
    session_id_ = std::move(*id);
  } else if (!load_err_) {
    load_err_ = Wrap(id.error(), "traffic session id unavailable");
  }
}

// The gate is a flag guarded by a mutex, not a mutex held throughout, so that a caller can stop
// waiting when its context ends, even while the holder is busy with a network call.
Error TrafficAccounting::Lock(const Context& ctx) {
  std::unique_lock lock(gate_mu_);
  // The wait returns the state of the flag, so a gate that is free is taken even if the stop was
  // already requested.
  if (!gate_cv_.wait(lock, ctx.StopToken(), [&] { return gate_free_; })) {
    return ctx.Err() ? ctx.Err() : ContextCanceled();
  }
  gate_free_ = false;
  return {};
}

void TrafficAccounting::Unlock() {
  {
    std::lock_guard lock(gate_mu_);
    gate_free_ = true;
  }
  gate_cv_.notify_one();
}

void TrafficAccounting::Emit(bool ok, std::string_view code, const Error& err, int64_t delta,
                             int64_t total, bool deduplicated) const {
  if (c_.emit) c_.emit(ok, code, err, delta, total, deduplicated);
}

Result<TrafficTotals> TrafficAccounting::ReadTotal(const Context& ctx) const {
  if (c_.read_total) return c_.read_total(ctx, c_.clash_api);
  return ClashTotalUpDownContext(ctx, c_.clash_api);
}

// If the move fails, the record and the load error stay as they were and the caller gets both
// errors. Only after a successful move is the state cleared, which lets the connect go on as if no
// record had been found.
Error TrafficAccounting::SetAside(const Error& why) {
  const auto now = c_.now ? c_.now() : std::chrono::system_clock::now();
  if (Error err = MoveTrafficPendingAside(
          pending_source_, UnusableTrafficPendingPath(pending_source_, c_.mode, now))) {
    return Join({why, err});
  }
  Emit(false, kPendingUnusable, why, pending_ ? pending_->bytes : 0, 0, false);
  pending_.reset();
  load_err_ = {};
  return {};
}

Error TrafficAccounting::SettleRecordFound() {
  if (load_err_) {
    if (!NeverPasses(load_err_, pending_)) return load_err_;
    return SetAside(load_err_);
  }
  if (!pending_) return {};
  // A record read from the mode's own file has only been decoded so far; its ranges, machine, mode
  // and version are first checked here.
  if (Error err = ValidateTrafficPendingForStartup(pending_, c_.machine_id, c_.version, c_.mode,
                                                   c_.replay_tokens)) {
    if (!NeverPasses(err, pending_)) return err;
    return SetAside(err);
  }
  return {};
}

Error TrafficAccounting::CaptureBaseline(const Context& ctx) {
  if (Error err = Lock(ctx)) return err;
  GateHold hold(*this);
  if (Error err = SettleRecordFound()) return err;
  // Only a record of another version is sent now. One of this version stays pending and goes out
  // with the first Report.
  if (pending_ && pending_->app_version != c_.version) {
    if (Error err = ReplayPredecessorPending(ctx)) return err;
  }
  Result<TrafficTotals> totals = ReadTotal(ctx);
  if (!totals.ok()) return totals.error();
  baseline_ = totals->total;
  ready_ = true;
  return {};
}

Error TrafficAccounting::ReplayPredecessorPending(const Context& ctx) {
  if (!pending_ || pending_->app_version == c_.version) return {};
  if (!c_.client) {
    return MakeError("traffic_replay_client_unavailable",
                     "traffic predecessor replay client unavailable");
  }
  auto token = c_.replay_tokens.find(pending_->app_version);
  if (token == c_.replay_tokens.end() || token->second.empty()) {
    return MakeError(kPredecessorCredentialUnavailable,
                     "traffic predecessor replay credential unavailable");
  }
  // The report goes out as the old version, under its replay token instead
  // of the telemetry token.
  billing::Client replay =
      billing::NewClient(c_.client.base_url(), pending_->app_version, c_.client.options());
  replay.SetToken(token->second);
  // A copy, because DrainPending takes a string_view and replaces pending_ while it runs; a view
  // into the record would dangle.
  const std::string version = pending_->app_version;
  return DrainPending(ctx, replay, version, 0);
}

Error TrafficAccounting::Report(const Context& ctx) {
  if (Error err = Lock(ctx)) return err;
  GateHold hold(*this);
  if (load_err_) return load_err_;
  if (!ready_) return MakeError("traffic_baseline_missing", "traffic baseline not captured");
  Result<TrafficTotals> totals = ReadTotal(ctx);
  if (!totals.ok()) return totals.error();
  const int64_t total = totals->total;

  // The total is read once, so the loop ends when the baseline reaches it. With baseline 100 and
  // total 350, the first pass sends a record of 250 (if the cap allows) and moves the baseline to
  // 350; the second finds no growth and returns. A record left by an earlier session is drained
  // first without moving the baseline, and the growth is then measured in full.
  for (;;) {
    if (!pending_) {
      if (total < baseline_) {  // the proxy engine's counters started again
        baseline_ = total;
        return {};
      }
      const int64_t growth = total - baseline_;
      if (growth <= 0) return {};
      Result<std::string> request_id = TrafficID();
      if (!request_id.ok()) return Wrap(request_id.error(), "traffic request id unavailable");
      TrafficPending record{.version = kTrafficPendingSchema,
                            .machine_id = c_.machine_id,
                            .app_version = c_.version,
                            .mode = c_.mode,
                            .session_id = session_id_,
                            .request_id = std::move(*request_id),
                            .bytes = std::min(growth, kMaxReportBytes),
                            .remaining_bytes = growth - std::min(growth, kMaxReportBytes)};
      bool placed = false;
      // Saved before the send, so that a run that dies in between leaves the same request_id on
      // disk to be sent again.
      if (Error err = PersistTrafficPending(c_.path, record, &placed)) {
        // A record that reached the file is owed whatever failed after the
        // move: forgetting it would leave the file to refuse every later
        // record of this connect, and its growth unreported.
        if (placed) pending_ = std::move(record);
        return Wrap(err, "persist traffic pending before send");
      }
      pending_ = std::move(record);
    }
    if (Error err = DrainPending(ctx, c_.client, c_.version, total)) return err;
  }
}

// Sends the pending record piece by piece until nothing remains. A failure returns with pending_
// unchanged, so the next attempt repeats the same request_id and bytes, and the service can
// recognise a report it already has.
Error TrafficAccounting::DrainPending(const Context& ctx, const billing::Client& client,
                                      std::string_view version, int64_t total) {
  while (pending_) {
    if (ValidateTrafficPendingIdentity(pending_, c_.machine_id, version, c_.mode)) {
      return MakeError(kPendingIdentityMismatch,
                       "traffic pending identity mismatch; refusing to overwrite");
    }
    const TrafficPending sent = *pending_;
    Result<billing::UreportAck> ack =
        client.UreportIdempotent(ctx, sent.machine_id, sent.mode, sent.request_id, sent.bytes);
    if (!ack.ok()) {
      Emit(false, "ureport_error", ack.error(), sent.bytes, total, false);
      return ack.error();
    }
    std::optional<TrafficPending> next;
    // The file moves on before pending_ does. If that step fails, memory still holds the
    // acknowledged piece, and it is sent again under its old identifier instead of being counted
    // as new growth.
    if (sent.remaining_bytes == 0) {
      if (Error err = ClearTrafficPending(c_.path)) {
        return Wrap(err, "clear acknowledged traffic pending");
      }
    } else {
      Result<std::string> request_id = TrafficID();
      if (!request_id.ok()) {
        return Wrap(request_id.error(), "advance acknowledged traffic pending");
      }
      next = sent;
      next->request_id = std::move(*request_id);
      next->bytes = std::min(sent.remaining_bytes, kMaxReportBytes);
      // With a cap of M, a growth of 2M+5 starts as M with M+5 remaining, then becomes M with 5,
      // and last 5 with 0, each piece under a new request_id.
      next->remaining_bytes = sent.remaining_bytes - next->bytes;
      if (Error err = ReplaceTrafficPending(c_.path, next)) {
        return Wrap(err, "advance acknowledged traffic pending");
      }
    }
    // Bytes of an earlier session were measured against another baseline; adding them here would
    // hide that much of this session's growth.
    if (sent.session_id == session_id_) baseline_ += sent.bytes;
    pending_ = std::move(next);
    Emit(true, "", Error(), sent.bytes, total, ack->duplicate || ack->deduplicated);
  }
  return {};
}

}  // namespace vx::engine
