// A connect's first half: the configuration fetched, read, given its local
// API address and its proxy servers resolved, kept as a one-shot Prepared.
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/strcat.h"
#include "engine/config_telemetry.h"
#include "engine/engine.h"
#include "engine/prepare/clash_placement.h"
#include "engine/prepare/endpoint_resolution.h"
#include "engine/prepare/failover_metadata.h"
#include "engine/prepare/raw_json.h"
#include "engine/prepare/replay_tokens.h"

namespace vx::engine {
namespace {

// What the preparation reads of the deciphered payload.
struct Payload {
  std::string config;  // raw JSON, as the service wrote it; empty when absent
  int schema_version = 0;
  std::optional<std::string> replay_tokens;  // raw JSON; none when absent
};

// Reads the payload twice: parsed, for its shape and the schema version, and as raw text, for the
// two values kept byte for byte.
Result<Payload> ReadPayload(std::string_view text) {
  Result<nlohmann::json> doc = ParseJson(text);
  if (!doc.ok()) return doc.error();
  if (!doc->is_object()) {
    return MakeError(kJsonType, StrCat("want object, got ", DescribeJson(*doc)));
  }
  Payload out;
  // Only "schema_version" goes through this reader; unknown fields are passed over, and a null or
  // absent version leaves 0.
  JsonObjectReader reader(*doc, {"schema_version"}, "",
                          {.null_is_absent = true, .ignore_unknown_fields = true});
  reader.OptionalInt("schema_version", &out.schema_version);
  if (!reader.ok()) return reader.error();
  const RawSpan object = RawValueAt(text, 0);
  // Cut from the original text rather than written out again from the parsed document, so key
  // order, spacing and number spelling stay as sent.
  if (RawSpan config = RawMemberValue(text, object, "config"); config.end > config.begin) {
    out.config = std::string(config.In(text));
  }
  if (RawSpan tokens = RawMemberValue(text, object, "traffic_replay_tokens");
      tokens.end > tokens.begin) {
    out.replay_tokens = std::string(tokens.In(text));
  }
  return out;
}

}  // namespace

// Runs the steps in order under one attempt: fetch, read, place the local API, resolve the
// servers, store. The attempt's epoch goes with each failure or cancellation reported through
// FailUp and CancelUp, and StorePrepared decides at the end whether the attempt still counts.
Result<std::shared_ptr<Prepared>> Engine::PrepareConfig(const Context& ctx, bool new_session) {
  Result<Attempt> begun = BeginPreparation(ctx);
  if (!begun.ok()) return begun.error();
  const Attempt attempt = std::move(*begun);
  const uint64_t g = attempt.epoch;
  const Context& run_ctx = attempt.run->ctx();
  auto cancelled = [&] { return CancelUp(g, run_ctx.Err()); };

  // Comes before "attempt_start" is emitted, so that event already falls in the new session.
  if (new_session) (void)tel_.NewSession();
  telemetry::Extra start = telemetry::Extra::object();
  start["config_path"] = opts_.config_path;
  tel_.Emit("attempt_start", telemetry::kResultOk, "", "", SteadyDuration::zero(), start);
  // This span covers the request and the reading of its answer. Each way out from here to span.OK
  // has to end it with a Fail of its own.
  telemetry::Span span = tel_.Begin("config_fetch");

  Result<billing::ConfigRequestOptions> request =
      billing::NewConfigRequestOptions(billing::kConfigRoleDataplane);
  if (!request.ok()) {
    span.Fail("request_prepare", request.error(), telemetry::Extra{{"attempts", 0}});
    return FailUp(g, kCodeFetchConfig, Wrap(request.error(), "准备配置请求失败"));
  }

  const SteadyTime fetch_start = SteadyClock::now();
  billing::ConfigFetch fetched = attempt.client.FetchEngineConfigContextWithOptions(
      run_ctx, opts_.config_path, opts_.machine_id, *request);
  const SteadyDuration elapsed = SteadyClock::now() - fetch_start;
  // Logged before the error is looked at, so failed requests leave a line too.
  LogConfigRequestOutcome(opts_.console, request->request_id, request->role, fetched.response,
                          fetched.error, elapsed);
  // A token obtained here stays installed whatever fails later.
  if (fetched.response && !fetched.response->telemetry_token.empty()) {
    tel_.SetToken(fetched.response->telemetry_token);
    attempt.client.SetToken(fetched.response->telemetry_token);
  }
  if (fetched.error) {
    const telemetry::Extra fields =
        ConfigFailureExtra(request->request_id, request->role, fetched.response, fetched.error,
                           elapsed, opts_.config_telemetry_v2);
    // The run is checked first: a fetch that failed because the connect was ended counts as a
    // cancellation, not as a fetch failure. The events are flushed on both paths.
    if (run_ctx.Done()) {
      span.Fail("fetch_cancelled", run_ctx.Err(), fields);
      tel_.Flush();
      return cancelled();
    }
    span.Fail("fetch_error", fetched.error, fields);
    tel_.Flush();
    return FailUp(g, kCodeFetchConfig, Wrap(fetched.error, "拉配置失败"));
  }

  Result<Payload> payload = ReadPayload(fetched.response->payload);
  if (!payload.ok()) {
    span.Fail("bad_resp", payload.error());
    return FailUp(g, kCodeFetchConfig, Wrap(payload.error(), "解析配置响应"));
  }
  // A payload can be a valid object and still have no "config"; ReadPayload leaves the string
  // empty then, and the refusal happens here.
  if (payload->config.empty()) {
    span.Fail("empty_config", Error());
    return FailUp(g, kCodeFetchConfig, MakeError("config_missing", "配置响应缺少 config 字段"));
  }
  // Checked before the span succeeds, so a bad token set fails the whole preparation instead of
  // being dropped.
  Result<std::optional<ReplayTokens>> tokens = ParseTrafficReplayTokens(payload->replay_tokens);
  if (!tokens.ok()) {
    span.Fail("bad_replay_tokens", tokens.error());
    return FailUp(g, kCodeFetchConfig, Wrap(tokens.error(), "配置响应的流量重放凭据无效"));
  }
  telemetry::Extra success = ConfigSuccessExtra(
      request->request_id, request->role, fetched.response, elapsed, opts_.config_telemetry_v2);
  if (!opts_.config_telemetry_v2) {
    success["schema_version"] = payload->schema_version;
    success["config_bytes"] = payload->config.size();
  }
  span.OK(success);

  std::string config = std::move(payload->config);
  const int schema_version = payload->schema_version;
  // Lets go of the response with its payload; nothing below may read `fetched` any more.
  fetched = {};
  // Taken before PatchClashAPI edits the document, so the metadata describes the configuration as
  // the service sent it.
  ConfigMetadata metadata = FailoverMetadataFromConfig(config, opts_.node_naming);

  // The API address as read under the lock at the start: the dataplane
  // start rewrites the options' one.
  std::string clash_api = attempt.clash_api;
  const Error port_busy = MakeError("clash_api_port_busy", std::string(kPortBusyText));
  // Reports the address the attempt began with, not a replacement, since that is the one found
  // busy, then ends the attempt with the port conflict code.
  auto port_conflict = [&](Error err) {
    telemetry::Extra addr = telemetry::Extra::object();
    addr["addr"] = attempt.clash_api;
    tel_.Emit("core_start", telemetry::kResultFail, "port_conflict", kPortBusyText,
              SteadyDuration::zero(), addr);
    return FailUp(g, kCodePortConflict, err);
  };
  const bool relocatable = SupportsClashAPIRelocation(opts_.version);
  // An answer for this moment only: a failed or timed-out probe reads as free, and the probe does
  // not hold the port.
  const bool busy = opts_.loopback_ports->PortInUse(clash_api, opts_.limits.port_probe_timeout);
  // Four cases: relocatable and free, the document is patched with the same address; relocatable
  // and busy, with an alternate one; fixed and busy, the attempt fails; fixed and free, the
  // document stays untouched.
  if (relocatable) {
    if (busy) {
      Result<std::string> alternate = AlternateClashAPI(clash_api, *opts_.loopback_ports);
      if (!alternate.ok()) {
        return port_conflict(WrapText(
            port_busy, StrCat(kPortBusyText, "：备用本地端口不可用: ", alternate.error().text())));
      }
      clash_api = std::move(*alternate);
    }
    // The document names the address the program will query, whatever the
    // service sent. A document that cannot is its own fault, the same
    // whether the port had to move or not.
    Result<std::string> patched = PatchClashAPI(config, clash_api);
    if (!patched.ok()) return FailUp(g, kCodeEngineLocal, patched.error());
    // Printed only once the patch has succeeded, so the user is not told of a move that did not
    // happen.
    if (busy) Print("本地 Clash API 端口已被其他进程占用；本实例改用备用 loopback 端口");
    config = std::move(*patched);
  } else if (busy) {
    return port_conflict(WrapText(port_busy, StrCat(kPortBusyText, "：", clash_api)));
  }

  // Works on the document as patched above. The resolution runs under the attempt's context, so
  // its error may just be the connect ending, which is told apart first.
  Result<EndpointSet> endpoints = ResolveEndpointSetFromConfig(run_ctx, config, opts_.config_reader,
                                                               opts_.endpoint_resolver.get());
  if (!endpoints.ok()) {
    if (run_ctx.Done()) return cancelled();
    tel_.Emit("core_start", telemetry::kResultFail, "endpoint_prepare", endpoints.error().text(),
              SteadyDuration::zero());
    return FailUp(g, kCodeEngineLocal, Wrap(endpoints.error(), "准备代理端点失败"));
  }

  // The endpoints are copied, not moved, because the log line below still reads them; absent
  // replay tokens become an empty map.
  auto prepared = std::make_shared<Prepared>(PreparedContents{
      .owner = this,
      .epoch = g,
      .run = attempt.run,
      .config = std::move(config),
      .schema_version = schema_version,
      .endpoints = *endpoints,
      .failover_config = std::move(metadata),
      .replay_tokens = tokens->value_or(ReplayTokens{}),
      .clash_api = clash_api,
  });
  if (StorePrepared(g, attempt.run, prepared)) {
    Print(StrCat("proxy endpoints prepared count=", endpoints->Len(),
                 " hash=", endpoints->Hash().substr(0, 12)));
    return prepared;
  }
  // Read before Cancel below, which itself makes the context done; read afterwards, a stale
  // preparation would look like a cancelled one.
  const bool ended = run_ctx.Done();
  // Discard drops the Prepared's hold on the run without cancelling it, so the attempt's own
  // handle does that next.
  prepared->Discard();
  attempt.run->Cancel();
  if (ended) return cancelled();
  return WrapCode("prepared_stale", MakeError("prepared engine configuration is stale"),
                  "配置准备已过期");
}

}  // namespace vx::engine
