// The ready gate: a running dataplane counts as connected only behind a
// node that passed selection through the TUN, with the traffic baseline
// taken.
#include <optional>

#include "base/strcat.h"
#include "engine/engine.h"
#include "engine/engine_events.h"
#include "engine/start_errors.h"
#include "engine/traffic/traffic_accounting.h"
#include "engine/traffic/traffic_pending.h"

namespace vx::engine {

// The address of the UDP time probe, whose best route must leave through
// the TUN adapter.
inline constexpr std::string_view kRouteProofDestination = "216.239.35.0";

Error Engine::FinalizeReady(RouteProof proof) {
  return FinalizeReady(std::move(proof), /*owned_carrier=*/false);
}

// For a caller that owns the dataplane: a failed gate only returns its error, and closing the
// instance is left to that caller.
Error Engine::FinalizeReadyForOwnedCarrier(RouteProof proof) {
  return FinalizeReady(std::move(proof), /*owned_carrier=*/true);
}

// Looks the adapter up on each call and checks the route against the index found then, so no index
// is kept between proofs.
Error Engine::DefaultNTPRouteProof(const Context& ctx) const {
  Result<winnet::Adapter> tun = opts_.network->FindAdapter(kTunPrefix);
  if (!tun.ok()) return Wrap(tun.error(), StrCat("定位 ", kTunPrefix, " 路由接口"));
  return opts_.network->VerifyDestinationRouteContext(ctx, kRouteProofDestination, tun->index);
}

Error Engine::FinalizeReady(RouteProof proof, bool owned_carrier) {
  // Held through the whole gate, so gates run one at a time; one that waited behind a success
  // finds the state connected and returns without a second probe.
  std::lock_guard ready(ready_mu_);
  GateInput in;
  {
    // mu_ is held only to copy what the gate needs and again to commit, so the long probes between
    // do not block others that need it. The copies stay usable even if the engine's fields change
    // meanwhile.
    std::lock_guard lock(mu_);
    if (status_.state == kStateConnected) return {};
    if (status_.state != kStateConnecting || !instance_ || !run_ || !failover_) {
      return MakeError("dataplane_not_ready", StrCat("数据面尚未进入可验证状态: ", status_.state));
    }
    in = {.epoch = epoch_,
          .run = run_,
          .failover = failover_,
          .client = cli_,
          .clash_api = opts_.clash_api,
          .schema_version = status_.schema_version,
          .replay_tokens = traffic_replay_tokens_};
  }
  // An empty proof means the default one; the periodic checks below use the same choice.
  if (!proof) proof = [this](const Context& ctx) { return DefaultNTPRouteProof(ctx); };
  const ProbeSink sink = [this](const ProbeEvent& event) { EmitNodeProbe(event); };
  const Context& run_ctx = in.run->ctx();

  telemetry::Span span = tel_.Begin("connectivity");
  Result<Selection> selected = in.failover->SelectInitial(run_ctx, proof, sink);
  if (!selected.ok()) {
    // A done context means the connect was ended, not that no node works. An owned carrier just
    // gets the cancellation error; otherwise CancelUp handles it for this epoch.
    if (run_ctx.Done()) {
      // Left unfinished: a cancelled gate sends no "connectivity".
      if (owned_carrier) return CancelledError(run_ctx.Err());
      return CancelUp(in.epoch, run_ctx.Err());
    }
    span.Fail(kCodeNoUsableNode, selected.error(), NoUsableNodeExtra(selected.error()));
    Error up = MakeUpError(kCodeNoUsableNode, Wrap(selected.error(), "节点 HTTP/UDP 就绪验证失败"));
    // Without an owner the gate itself tears the connect down.
    return owned_carrier ? up : AbortReadyFailure(in.epoch, up);
  }
  const Selection sel = std::move(*selected);

  auto traffic = std::make_shared<TrafficAccounting>(TrafficAccountingConfig{
      .client = in.client,
      .machine_id = opts_.machine_id,
      .version = opts_.version,
      .mode = opts_.mode,
      .clash_api = in.clash_api,
      .path = DefaultTrafficPendingPath(opts_.mode).value_or(""),
      .replay_tokens = in.replay_tokens,
      .emit =
          [this](bool ok, std::string_view code, const Error& err, int64_t delta, int64_t total,
                 bool deduplicated) {
            EmitTrafficReport(ok, code, err, delta, total, deduplicated);
          },
  });
  // Must succeed before the state may turn connected: a dataplane without a baseline is treated as
  // a failed start, even though a node was already selected.
  if (Error err = traffic->CaptureBaseline(run_ctx)) {
    span.Fail("traffic_baseline", err);
    Error up = MakeUpError(kCodeEngineLocal, Wrap(err, "计费基线采集失败"));
    return owned_carrier ? up : AbortReadyFailure(in.epoch, up);
  }

  std::lock_guard lock(mu_);
  // mu_ was free during the probes, so the connect may have ended or been replaced. A gate begun
  // at epoch 7 that finds 8 here changes no state and reports a cancellation. The run pointer is
  // compared too, as each connect makes its own.
  if (epoch_ != in.epoch || status_.state != kStateConnecting || run_ != in.run) {
    return WrapText(ContextCanceled(), StrCat("连接已取消：ready gate 完成前收到断开请求: ",
                                              ContextCanceled().text()));
  }
  status_.state = State(kStateConnected);
  status_.node = sel.node_hash;
  traffic_ = traffic;
  telemetry::Extra fields = telemetry::Extra::object();
  fields["node_hash"] = sel.node_hash;
  fields["node_id"] = sel.node_id;
  fields["config_generation_id"] = sel.config_generation_id;
  fields["rank"] = sel.rank;
  // The delays go into the span only; the schema version, added to `fields` after this copy, goes
  // into "engine_ready" only.
  telemetry::Extra span_fields = fields;
  span_fields["http_delay_ms"] = sel.http_delay_ms;
  span_fields["udp_latency_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(sel.udp_latency).count();
  span.OK(span_fields);
  fields["schema_version"] = in.schema_version;
  tel_.Emit("engine_ready", telemetry::kResultOk, "", "", SteadyDuration::zero(), fields);
  Print(StrCat("已连接 schema_version=", in.schema_version, " selector_rank=", sel.rank));
  // Started under the lock, so a down that follows finds them to join.
  connected_tasks_.emplace_back([this, run = in.run, traffic] { TrafficLoop(run, traffic); });
  // The tasks hold the run by shared pointer, so its context outlives the engine's own handle, but
  // they also capture `this`, so the engine must join them before it goes.
  connected_tasks_.emplace_back(
      [this, run = in.run, client = in.client, g = in.epoch] { SyncLoop(run, client, g); });
  // Repeats the node checks under the run's context with the proof and sink of the first
  // selection.
  connected_tasks_.emplace_back([run = in.run, failover = in.failover, proof, sink] {
    failover->RunPeriodic(run->ctx(), proof, sink);
  });
  return {};
}

// Ends the connect of this generation in the error state, then closes its instance here. The error
// returned is the gate's own, joined with the close error if closing fails too.
Error Engine::AbortReadyFailure(uint64_t generation, const Error& err) {
  auto instance = EndConnect(
      generation, engine::Status{.state = State(kStateError), .error = err.text()}, false);
  // No value means there was no connect of this generation left to end, so the caller gets a
  // cancellation instead of the gate's error. A value may still hold a null instance, hence the
  // second test.
  if (!instance) return CancelledError(ContextCanceled());
  Error result = err;
  if (*instance) {
    if (Error closed = (*instance)->Close()) {
      result = Join({err, Wrap(closed, "ready 失败后关闭数据面")});
    }
  }
  tel_.Flush();
  Print(StrCat("ready gate 失败: ", result.text()));
  return result;
}

}  // namespace vx::engine
