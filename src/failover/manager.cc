/*
 * Chooses the proxy member that traffic goes through and keeps checking it. SelectInitial reads
 * the selector's members, times them over HTTP in parallel, then takes the passing ones fastest
 * first: switch the selector, prove the route, probe UDP, and stop at the first that passes.
 * RunPeriodic repeats these checks on the current member through Reprobe, and PeriodicFailure
 * counts the failures in a row until there are enough to run SelectInitial again. That count,
 * consecutive_fail_, carries over from one round to the next.
 */
#include "failover/manager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/strcat.h"
#include "base/ticker.h"
#include "failover/node_identity.h"
#include "failover/probe_failure.h"

namespace vx::failover {
namespace {

// Drops the fraction: 1900 microseconds come out as 1.
std::int64_t WholeMs(SteadyDuration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// "<sentinel>: <detail>", wrapping the sentinel.
Error BehindSentinel(std::string_view detail) {
  return WrapText(NoUsableNode(), StrCat(NoUsableNode().text(), ": ", detail));
}

}  // namespace

Error ManagerClock::SleepUntilDefault(const Context& ctx, SteadyTime until) {
  return SleepUntil(ctx, until);
}

// One member's outcome in the HTTP phase. The delay has a meaning only when pass is true, the
// error code and class only when it is false.
struct Manager::HttpResult {
  std::size_t index = 0;
  std::string tag;
  int delay = 0;
  bool pass = false;
  std::string error_code;
  std::string failure_class;
};

Manager::Manager(std::string clash_api, std::string config_generation_id,
                 const std::map<std::string, std::string>& node_ids, ManagerOptions options,
                 ManagerClock clock)
    : generation_id_(std::move(config_generation_id)),
      options_(std::move(options)),
      clock_(std::move(clock)) {
  api_.address = clash_api.empty() ? kDefaultLocalApi : std::move(clash_api);
  api_.timeout = options_.client_timeout;
  api_.delay_target = options_.delay_target;
  api_.delay_limit = options_.delay_limit;
  for (const auto& [tag, id] : node_ids) {
    // An entry with an empty tag or an invalid ID is dropped without an error; NodeIdOf then falls
    // back to the tag's hash.
    if (!tag.empty() && ValidNodeId(id)) node_ids_[tag] = id;
  }
  // The server name is copied into the closure, so the probe does not depend on options_ or on
  // this object's address.
  udp_probe_ = [server = options_.ntp_server](const Context& ctx) { return ProbeNtp(ctx, server); };
  console_ = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, so a reader on a pipe sees it at once and not when the buffer fills.
    std::fflush(stdout);
  };
}

std::unique_ptr<Manager> NewWithConfig(std::string_view clash_api,
                                       std::string_view config_generation_id,
                                       const std::map<std::string, std::string>& node_ids,
                                       ManagerOptions options, ManagerClock clock) {
  return std::make_unique<Manager>(std::string(clash_api), std::string(config_generation_id),
                                   node_ids, std::move(options), std::move(clock));
}

std::string Manager::NodeIdOf(const std::string& tag) const {
  auto it = node_ids_.find(tag);
  return it != node_ids_.end() ? it->second : HashNodeTag(tag);
}

void Manager::Emit(const EmitFunc& emit, ProbeEvent e) const {
  if (!emit) return;
  e.config_generation_id = generation_id_;
  emit(std::move(e));
}

void Manager::Line(const std::string& text) const {
  if (console_) console_(StrCat("[failover] ", text));
}

// Retries until the selector answers or ctx ends. It has no limit of its own, so the caller must
// pass a context that ends; SelectInitial passes one bounded by overall_timeout. An answer with no
// members still ends the wait.
Result<SelectorState> Manager::WaitSelector(const Context& ctx) {
  Error last;
  for (;;) {
    auto state = api_.Selector(ctx);
    if (state) return state;
    // A read cut short by the end of the wait says less than the one before.
    if (!last || !ctx.Done()) last = state.error();
    Error done = ctx.Err();
    if (!done) done = clock_.sleep_until(ctx, clock_.now() + options_.selector_retry);
    // Joined so that the caller sees both why the last telling read failed and why the wait ended.
    if (done) return Join({last, done});
  }
}

std::vector<Manager::HttpResult> Manager::ProbeHttpConcurrent(
    const Context& ctx, const std::vector<std::string>& members) {
  // Named, not bound: clang 14 lambdas cannot capture a structured binding.
  const auto timed = WithTimeout(ctx, options_.http_phase_timeout);
  const Context& phase = timed.first;
  // Sized before the workers start and not resized while they run. A worker writes only to the
  // slot whose index it drew, so the slots need no lock, and the results stay in the selector's
  // order whichever probe ends first.
  std::vector<HttpResult> results(members.size());
  std::atomic<std::size_t> next{0};
  // The workers take members from one queue; a member not begun when the
  // phase ends fails without a request.
  auto work = [&] {
    for (;;) {
      // Hands out each index once. When the members run out, every worker draws one index past the
      // end and leaves.
      const std::size_t i = next.fetch_add(1);
      if (i >= members.size()) return;
      HttpResult& r = results[i];
      r.index = i;
      r.tag = members[i];
      if (phase.Done()) {
        r.error_code = "http_timeout";
        r.failure_class = "timeout";
        continue;
      }
      auto delay = api_.DelayOf(phase, members[i]);
      if (delay) {
        r.pass = true;
        r.delay = *delay;
      } else {
        r.error_code = Is(delay.error(), DeadlineExceeded()) ? "http_timeout" : "http_failed";
        r.failure_class = ClassifyHttpProbeFailure(delay.error());
      }
    }
  };
  // At least one worker and no more than there are members: with 5 members, a setting of 0 gives 1
  // worker and a setting of 8 gives 5.
  const std::size_t workers = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(1, options_.max_http_workers)), members.size());
  {
    // The jthread destructors join at the end of this block, so all slots are filled before the
    // results are returned.
    std::vector<std::jthread> tasks;
    for (std::size_t w = 0; w < workers; ++w) tasks.emplace_back(work);
  }
  // Must come after the join; ending the phase context sooner would cut running probes short.
  timed.second();
  return results;
}

Result<Selection> Manager::SelectInitial(const Context& parent, const RouteProof& route_proof,
                                         const EmitFunc& emit) {
  // Named, not bound: clang 14 lambdas cannot capture a structured binding.
  const auto timed = WithTimeout(parent, options_.overall_timeout);
  const Context& ctx = timed.first;
  auto state = WaitSelector(ctx);
  if (!state) {
    return MakeNoUsableNodeError(
        BehindSentinel(StrCat("selector unavailable: ", state.error().text())), generation_id_, {});
  }
  const std::vector<std::string>& members = state->all;
  if (members.empty()) {
    return MakeNoUsableNodeError(BehindSentinel("selector is empty"), generation_id_, {});
  }
  std::vector<CandidateOutcome> outcomes;
  // Runs parallel to members: index i means the same member in both, and in results and rank
  // below.
  for (const std::string& tag : members) outcomes.push_back({.node_id = NodeIdOf(tag)});
  auto event = [&](const std::string& step, bool ok, std::size_t i, const char* state_name) {
    return ProbeEvent{.step = step,
                      .ok = ok,
                      .node_hash = HashNodeTag(members[i]),
                      .node_id = outcomes[i].node_id,
                      .exec_state = state_name};
  };
  // The events of the HTTP phase are emitted by the calling thread before and after the parallel
  // part, so emit is not called from several workers at once.
  for (std::size_t i = 0; i < members.size(); ++i) {
    Emit(emit, event("node_probe_http", true, i, kStarted));
  }

  std::vector<HttpResult> results = ProbeHttpConcurrent(ctx, members);
  std::vector<const HttpResult*> passed;
  for (const HttpResult& r : results) {
    if (r.pass) passed.push_back(&r);
  }
  // The stable sort keeps the selector's order among equal delays. Members 0, 1 and 2 with delays
  // 80, 50 and 80 are tried as 1, 0, 2 and get ranks 2, 1 and 3.
  std::stable_sort(passed.begin(), passed.end(),
                   [](const HttpResult* a, const HttpResult* b) { return a->delay < b->delay; });
  // Ranks count from 1; 0 marks a member that failed the HTTP phase.
  std::vector<int> rank(members.size(), 0);
  for (std::size_t k = 0; k < passed.size(); ++k) rank[passed[k]->index] = static_cast<int>(k + 1);
  for (const HttpResult& r : results) {
    ProbeEvent e = event("node_probe_http", r.pass, r.index, kCompleted);
    e.rank = rank[r.index];
    e.http_delay_ms = r.pass ? r.delay : 0;
    e.error_code = r.error_code;
    if (!r.pass) {
      e.failure_class = r.failure_class;
      outcomes[r.index].exec_state = kCompleted;
      outcomes[r.index].failure_class = r.failure_class;
      Line(StrCat("HTTP probe failed node=", e.node_hash, " error_code=", r.error_code,
                  " class=", r.failure_class));
    }
    Emit(emit, std::move(e));
  }
  if (passed.empty()) {
    return MakeNoUsableNodeError(
        BehindSentinel(StrCat("HTTP phase rejected all ", members.size(), " members")),
        generation_id_, outcomes);
  }

  // All passing members are queued before the first attempt, so queued_ms later shows how long a
  // member waited for those ranked ahead of it.
  std::vector<SteadyTime> queued_at(passed.size());
  for (std::size_t k = 0; k < passed.size(); ++k) {
    queued_at[k] = clock_.now();
    outcomes[passed[k]->index].exec_state = kQueued;
    ProbeEvent e = event("node_probe_udp", true, passed[k]->index, kQueued);
    e.rank = static_cast<int>(k + 1);
    e.http_delay_ms = passed[k]->delay;
    Emit(emit, std::move(e));
  }
  auto skip_from = [&](std::size_t from) {
    for (std::size_t k = from; k < passed.size(); ++k) {
      const std::size_t i = passed[k]->index;
      // Replaces the whole outcome, so no field from an earlier state survives beside the new one.
      // The node ID is copied into the new value before the assignment overwrites the old.
      outcomes[i] = {.node_id = outcomes[i].node_id, .exec_state = kSkippedByBudget};
      ProbeEvent e = event("node_probe_udp", false, i, kSkippedByBudget);
      e.rank = static_cast<int>(k + 1);
      e.http_delay_ms = passed[k]->delay;
      e.queued_ms = WholeMs(clock_.now() - queued_at[k]);
      Emit(emit, std::move(e));
    }
  };
  std::size_t attempted = 0;
  for (std::size_t k = 0; k < passed.size(); ++k) {
    // With 5 passing members and a limit of 3, ranks 4 and 5 are skipped and the final error
    // speaks of 3 attempts. A limit of 0 or less skips them all.
    if (k >= static_cast<std::size_t>(std::max(0, options_.max_udp_attempts))) {
      skip_from(k);
      break;
    }
    // Checked before each attempt, so that members left when the deadline passes are reported as
    // skipped and not as failed.
    if (ctx.Done()) {
      skip_from(k);
      return MakeNoUsableNodeError(BehindSentinel(StrCat("readiness deadline: ", ctx.Err().text())),
                                   generation_id_, outcomes);
    }
    // Counts a member even when its switch or route proof then fails, so such a member uses up one
    // of max_udp_attempts.
    ++attempted;
    const HttpResult& r = *passed[k];
    ProbeEvent base = event("node_probe_udp", true, r.index, kStarted);
    base.rank = static_cast<int>(k + 1);
    base.http_delay_ms = r.delay;
    base.queued_ms = WholeMs(clock_.now() - queued_at[k]);
    Emit(emit, base);
    // Records one failed attempt in the outcome, the event and the console, with the code serving
    // as the class too. It does not switch the selector back; the next attempt's SelectNode moves
    // it on.
    auto fail = [&](const std::string& code, const char* line) {
      outcomes[r.index].exec_state = kCompleted;
      outcomes[r.index].failure_class = code;
      ProbeEvent e = base;
      e.ok = false;
      e.exec_state = kCompleted;
      e.failure_class = code;
      e.error_code = code;
      Emit(emit, std::move(e));
      Line(StrCat(line, " node=", base.node_hash, " error_code=", code, " class=", code));
    };
    // The UDP probe takes no member, so the selector must point at this one before the probe runs.
    if (Error err = api_.SelectNode(ctx, r.tag)) {
      fail("select_failed", "UDP probe setup failed");
      continue;
    }
    // Comes after the switch and before the probe: a UDP answer that bypassed the TUN would prove
    // nothing about the member. An empty route_proof skips the check.
    if (route_proof) {
      if (Error err = route_proof(ctx)) {
        fail("route_not_tun", "UDP route proof failed");
        continue;
      }
    }
    Result<SteadyDuration> latency = [&] {
      // Derived from ctx, so the probe ends at udp_timeout or at the overall deadline, whichever
      // comes first.
      auto [probe_ctx, probe_cancel] = WithTimeout(ctx, options_.udp_timeout);
      return udp_probe_(probe_ctx);
    }();
    if (!latency) {
      fail(IsDeadline(latency.error()) ? "udp_timeout" : "udp_failed", "UDP probe failed");
      continue;
    }
    outcomes[r.index].exec_state = kCompleted;
    ProbeEvent done = base;
    done.exec_state = kCompleted;
    done.latency_ms = WholeMs(*latency);
    Emit(emit, done);
    // The same event goes out again under another step, so node_selected carries the rank, delay
    // and latency of the probe that decided it.
    done.step = "node_selected";
    Emit(emit, done);
    Line(StrCat("ready: selected rank=", k + 1, "/", passed.size(), " http=", r.delay,
                "ms udp=", done.latency_ms, "ms"));
    return Selection{.node_hash = base.node_hash,
                     .node_id = base.node_id,
                     .config_generation_id = generation_id_,
                     .rank = static_cast<int>(k + 1),
                     .http_delay_ms = r.delay,
                     .udp_latency = *latency};
  }
  return MakeNoUsableNodeError(
      BehindSentinel(StrCat("UDP phase rejected ", attempted, " attempted HTTP-passing members")),
      generation_id_, outcomes);
}

void Manager::RunPeriodic(const Context& ctx, const RouteProof& route_proof, const EmitFunc& emit) {
  // The floor of 1 ms keeps the division below from dividing by zero and the loop from running
  // without a pause.
  const SteadyDuration interval =
      std::max<SteadyDuration>(options_.periodic_interval, std::chrono::milliseconds(1));
  SteadyTime tick = clock_.now() + interval;
  for (;;) {
    if (clock_.sleep_until(ctx, tick)) return;
    Reprobe(ctx, route_proof, emit);
    // Ticks that fell while the re-probe ran are merged into one, at once.
    const SteadyTime now = clock_.now();
    tick += interval;
    // Moves the tick to the latest one already due, staying on the original grid. With a 10 s
    // interval, a tick at 100 s and a re-probe that ends at 137 s, the tick goes to 110, then by
    // two whole intervals to 130; the next re-probe starts at once and the one after is due at
    // 140.
    if (tick <= now) tick += ((now - tick) / interval) * interval;
  }
}

void Manager::Reprobe(const Context& ctx, const RouteProof& route_proof, const EmitFunc& emit) {
  // Read once, without the retries of WaitSelector: a failed read, or an answer naming no current
  // member, counts as one failed round.
  auto state = api_.Selector(ctx);
  if (!state || state->now.empty()) {
    PeriodicFailure(ctx, route_proof, emit, "", "selector_read");
    return;
  }
  const std::string tag = state->now;
  auto delay = api_.DelayOf(ctx, tag);
  if (!delay) {
    PeriodicFailure(ctx, route_proof, emit, tag,
                    Is(delay.error(), DeadlineExceeded()) ? "http_timeout" : "http_failed");
    return;
  }
  if (route_proof) {
    if (Error err = route_proof(ctx)) {
      PeriodicFailure(ctx, route_proof, emit, tag, "route_not_tun");
      return;
    }
  }
  Result<SteadyDuration> latency = [&] {
    auto [probe_ctx, probe_cancel] = WithTimeout(ctx, options_.udp_timeout);
    return udp_probe_(probe_ctx);
  }();
  if (latency) {
    // A single complete pass clears the count, so only failures in a row lead to a failover.
    consecutive_fail_ = 0;
    return;
  }
  PeriodicFailure(ctx, route_proof, emit, tag,
                  IsDeadline(latency.error()) ? "udp_timeout" : "udp_failed");
}

void Manager::PeriodicFailure(const Context& ctx, const RouteProof& route_proof,
                              const EmitFunc& emit, const std::string& tag,
                              const std::string& code) {
  if (ctx.Done()) return;  // cut short by the end of the run: not counted
  ++consecutive_fail_;
  // The tag is empty when the selector could not be read. The events then carry no node, but the
  // failure counts like any other.
  const std::string node_hash = tag.empty() ? "" : HashNodeTag(tag);
  const std::string node_id = tag.empty() ? "" : NodeIdOf(tag);
  const std::string cls = NormalizeProbeFailure(code);
  Emit(emit, {.step = "periodic_probe",
              .ok = false,
              .node_hash = node_hash,
              .node_id = node_id,
              .exec_state = kCompleted,
              .failure_class = cls,
              .error_code = code,
              .consecutive_fail = consecutive_fail_});
  Line(StrCat("periodic probe failed node=", node_hash, " error_code=", code, " class=", cls));
  // With a limit of 3, the first and second failures return here and the third starts the
  // failover.
  if (consecutive_fail_ < options_.failures_before_failover) return;
  Emit(emit, {.step = "failover_start",
              .ok = true,
              .node_hash = node_hash,
              .node_id = node_id,
              .exec_state = kStarted,
              .consecutive_fail = consecutive_fail_});
  // Considers every member again, the failing one included, under a fresh overall_timeout within
  // the run's context.
  auto chosen = SelectInitial(ctx, route_proof, emit);
  if (!chosen) {
    Emit(emit, {.step = "switch_failed",
                .ok = false,
                .node_hash = node_hash,
                .node_id = node_id,
                .exec_state = kCompleted,
                .error_code = "no_usable_node",
                .attempted = options_.max_udp_attempts,
                .old_node_hash = node_hash});
  } else {
    // The rank equals the number of members tried, since attempts go through the ranks from 1
    // without gaps: rank 3 means that two failed before it.
    Emit(emit, {.step = "switch_success",
                .ok = true,
                .node_hash = chosen->node_hash,
                .node_id = chosen->node_id,
                .exec_state = kCompleted,
                .attempted = chosen->rank,
                .old_node_hash = node_hash,
                .new_node_hash = chosen->node_hash});
  }
  // Cleared after a failed switch too, so the next failover again needs a full row of failures and
  // does not follow on the very next one, unless the limit is 1 or less.
  consecutive_fail_ = 0;
}

}  // namespace vx::failover
