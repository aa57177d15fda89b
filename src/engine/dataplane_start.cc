// A connect's second half: the prepared configuration started as a proxy
// engine instance whose TUN adapter is journaled first, retried while the
// adapter (or its journal) collides with a stale one, recorded with its
// node selection, then (unless deferred) the ready gate.
#include <chrono>
#include <optional>

#include "base/strcat.h"
#include "engine/backend_exclusion.h"
#include "engine/engine.h"
#include "engine/prepare/clash_placement.h"
#include "engine/start_errors.h"
#include "engine/tun_claim.h"
#include "winnet/runtime_version.h"
#include "winnet/tun/foreign_tun_error.h"

namespace vx::engine {
namespace {

// Counts starts, not retries. The fourth failure returns before waiting, so at most three waits
// happen and tun_retry_waits needs at least three entries.
constexpr int kStartAttempts = 4;

// Builds a one-field object, such as {"attempts":4} for the last conflict.
telemetry::Extra Field(std::string_view name, int value) {
  telemetry::Extra out = telemetry::Extra::object();
  out[std::string(name)] = value;
  return out;
}

}  // namespace

// Takes the prepared snapshot, checks that it still belongs to the current connect, and only then
// starts the data plane. The snapshot's epoch goes along to each later step, so that an outcome
// can be tied to the connect it came from.
Error Engine::StartPreparedContext(const Context& ctx, std::shared_ptr<Prepared> prepared) {
  Result<PreparedSnapshot> taken = TakePrepared(prepared, this);
  if (!taken.ok()) return taken.error();
  PreparedSnapshot snapshot = std::move(*taken);
  const uint64_t g = snapshot.epoch;
  // The preparation's context and its switch are the run's: cancelling
  // the run ends the preparation's context too.
  const RunHandle run = snapshot.cancel;
  // The preparation may have been cancelled before the start was requested. Its context is checked
  // before the caller's, so its error is the one reported when both have ended.
  if (snapshot.ctx.Done()) {
    run->Cancel();
    return CancelUp(g, snapshot.ctx.Err());
  }
  if (ctx.Done()) {
    run->Cancel();
    return CancelUp(g, ctx.Err());
  }
  // Ties the run to the caller's context. The later steps therefore watch run->ctx() alone and do
  // not need ctx.
  run->EndWith(ctx);
  {
    std::unique_lock lock(mu_);
    // Epoch, state, preparation and run are compared under one lock, because a disconnect or
    // another connect may have changed them since the snapshot was taken. The lock is released
    // before Cancel, so cancelling does not run with mu_ held.
    if (epoch_ != g || status_.state != kStateConnecting || prepared_ != prepared || run_ != run) {
      lock.unlock();
      run->Cancel();
      return WrapText(MakeError("prepared_stale", "prepared engine configuration is stale"),
                      "准备结果已过期: prepared engine configuration is stale", "prepared_stale");
    }
    // Cleared under the same lock as the comparison, so a second start with this preparation finds
    // no match and is refused as stale.
    prepared_.reset();
  }
  if (run->Done()) return CancelUp(g, run->ctx().Err());
  return StartPreparedDataplane(run, g, std::move(snapshot));
}

// Each pass of the loop parses the configuration, adds the exclusions, claims the adapter, then
// creates and starts an instance. Only an adapter conflict leads to another pass; other errors
// return at once. After a successful start the instance is recorded against epoch g, and if that
// is refused it is closed again here.
Error Engine::StartPreparedDataplane(const RunHandle& run, uint64_t g, PreparedSnapshot snapshot) {
  const Context& ctx = run->ctx();
  telemetry::Span span = tel_.Begin("core_start");
  if (Error err = winnet::ValidateNativeNetworkRuntime()) {
    span.Fail("unsupported_windows", err);
    return FailUp(g, kCodeEngineLocal, err);
  }

  std::shared_ptr<ProxyInstance> instance;
  for (int n = 1; !instance; ++n) {
    // A fresh copy each time, so the exclusions are never added twice.
    Result<proxyengine::Options> parsed = opts_.proxy_engine->ReadConfig(snapshot.config);
    if (!parsed.ok()) {
      span.Fail("parse_config", parsed.error());
      return FailUp(g, kCodeEngineLocal, Wrap(parsed.error(), "解析代理引擎配置失败"));
    }
    (void)ExcludeBackendFromTun(ctx, *parsed, opts_.server, *opts_.endpoint_resolver,
                                opts_.console);
    // The journal comes first: a kill from here on leaves nothing that it
    // does not name. One a dead run left is a collision like its adapter.
    std::optional<TunAdapterClaim> claim;
    // An empty Error means nothing has gone wrong so far. A claim that collides is stored here
    // too, which skips creation and sends it down the same retry path as a collision at Start.
    Error started;
    // A configuration without a TUN inbound is started without a claim.
    if (proxyengine::InboundOptions* tun = FirstTunInbound(*parsed)) {
      Result<TunAdapterClaim> claimed = ClaimTunAdapter(std::chrono::system_clock::now());
      if (claimed.ok()) {
        // The inbound asks for the GUID that the claim holds, so the adapter and its journal entry
        // name the same thing.
        tun->requested_guid = claimed->guid;
        claim = std::move(*claimed);
      } else if (IsTunAdapterConflict(claimed.error())) {
        started = claimed.error();
      } else {
        span.Fail("tun_journal", claimed.error());
        return FailUp(g, kCodeEngineLocal, Wrap(claimed.error(), "写入 TUN 适配器 journal 失败"));
      }
    }
    if (!started) {
      Result<std::shared_ptr<ProxyInstance>> made = opts_.proxy_engine->Create(ctx, *parsed);
      if (!made.ok()) {
        // No instance exists yet to carry the claim, so it has to be released by hand. Once
        // WithTunClaim has joined the two, the claim goes with the instance.
        if (claim) ReleaseTunAdapterClaim(*claim);
        span.Fail("box_new", made.error());
        return FailUp(g, kCodeEngineLocal, Wrap(made.error(), "创建代理引擎实例失败"));
      }
      std::shared_ptr<ProxyInstance> made_instance =
          claim ? WithTunClaim(std::move(*made), std::move(*claim)) : std::move(*made);
      started = made_instance->Start();
      if (!started) {
        instance = std::move(made_instance);
        break;
      }
      (void)made_instance->Close();
    }

    // A busy local port will not be cured by removing adapters, so it ends the loop with its own
    // code.
    if (IsAddrInUse(started)) {
      span.Fail("port_conflict", started);
      return FailUp(
          g, kCodePortConflict,
          WrapText(started,
                   StrCat(kPortBusyText, "：代理引擎启动时无法绑定本地端口: ", started.text())));
    }
    if (!IsTunAdapterConflict(started)) {
      span.Fail("start", started);
      // A start that failed after the run was cancelled is returned as a cancellation, not as an
      // engine failure.
      if (ctx.Done()) return CancelUp(g, ctx.Err());
      return FailUp(g, kCodeEngineLocal, Wrap(started, "代理引擎启动失败"));
    }
    // Tested before the cleanup and the wait, since no attempt would follow them.
    if (n == kStartAttempts) {
      span.Fail("tun_conflict", started, Field("attempts", n));
      return FailUp(g, kCodeTunConflict,
                    Wrap(started, StrCat("强清 vudud 并重试 ", n,
                                         " 次后创建 TUN 适配器仍与残留 vudud 适配器冲突")));
    }
    tel_.Emit("tun_retry", telemetry::kResultFail, "tun_conflict", started.text(),
              SteadyDuration::zero(), Field("attempt", n));
    Print(StrCat("建 tun 撞 vudud 幽灵(第 ", n, " 次)，强清 vudud 后退避重试: ", started.text()));
    // Clears adapters by name prefix before the next attempt. A removal error with a known
    // foreign-adapter code stops the retries, because the removal was refused or could not be
    // verified. Other removal errors are only printed, and the next attempt goes ahead.
    if (Error removal = opts_.network->ForceRemoveTunAdapter(kTunPrefix)) {
      const std::optional<winnet::ForeignTunCode> code = winnet::ForeignTunCodeOf(removal);
      const std::string_view name = code ? winnet::ForeignTunCodeName(*code) : "";
      if (!name.empty()) {
        tel_.Emit("tun_retry", telemetry::kResultFail, name, "", SteadyDuration::zero(),
                  Field("attempt", n));
        span.Fail(name, removal, Field("attempts", n));
        return FailUp(g, kCodeTunConflict, Wrap(removal, "TUN 清理未获安全授权或复核失败"));
      }
      Print(StrCat("强清 tun 适配器失败(未取得结构化结果，保留旧版有界重试): ", removal.text()));
    }
    // A true result means that the context ended during the wait. The index follows the attempt: n
    // = 1 uses entry 0 and n = 3 uses entry 2.
    if (opts_.tun_retry_wait(ctx, opts_.limits.tun_retry_waits[n - 1]))
      return CancelUp(g, ctx.Err());
  }
  span.OK();

  std::string clash_api = snapshot.clash_api;
  // A preparation without an API address falls back to the engine's option, which is read under
  // mu_.
  if (clash_api.empty()) {
    std::lock_guard lock(mu_);
    clash_api = opts_.clash_api;
  }
  std::shared_ptr<NodeSelector> failover = opts_.node_selector(clash_api, snapshot.failover_config);
  // Copied out because the message below still needs it after snapshot.Clear().
  const int schema_version = snapshot.schema_version;
  // Recording can be refused when a disconnect arrived while the instance was starting. Nothing
  // else holds the new instance then, so it is closed here. A close error is only printed, and the
  // caller still gets the cancellation.
  if (!RecordDataplane(g, run,
                       {.instance = instance,
                        .failover = std::move(failover),
                        .clash_api = snapshot.clash_api,
                        .schema_version = schema_version,
                        .replay_tokens = std::move(snapshot.replay_tokens)})) {
    // The down that moved the generation on owns the engine's state.
    run->Cancel();
    if (Error closed = instance->Close()) {
      Print(StrCat("连接已取消：关闭刚起实例出错(忽略): ", closed.text()));
    }
    Print("连接已取消（断开请求先到），已回收刚起的实例，未启动计费/故障切换");
    return WrapText(ContextCanceled(),
                    StrCat("连接已取消：断开请求先到: ", ContextCanceled().text()));
  }
  snapshot.Clear();
  Print(StrCat("数据面已启动，等待 selector HTTP+UDP ready gate schema_version=", schema_version));
  // Success here means started, not ready: with the gate deferred, it still has to be run
  // separately. Otherwise the gate's result becomes the result of the connect.
  if (opts_.defer_ready_gate) return {};
  return FinalizeReady(RouteProof{});
}

}  // namespace vx::engine
