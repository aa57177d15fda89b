/*
 * Builds the shared core behind the Reporter handles and ends its work again. New fills the core
 * completely, from identity and clocks to the client log and the events left on disk, before any
 * handle to it exists, and so needs no lock. Afterwards the session and the token are touched
 * under the core's mutex, and methods of an absent reporter return at once. Closing cancels the
 * worker first and closes the client log last.
 */
#include "telemetry/reporter.h"

#include <mutex>

#include "base/strcat.h"
#include "base/winpath.h"
#include "telemetry/console.h"
#include "telemetry/funnel/funnel_spool.h"
#include "telemetry/random_hex.h"
#include "telemetry/reporter_core.h"
#include "telemetry/spool.h"

namespace vx::telemetry {
namespace {

// No spool path means no folder either, so the result is empty instead of a relative path.
std::string ClientLogFolder(std::string_view spool_path) {
  if (spool_path.empty()) return {};
  return winpath::Join(winpath::Dir(spool_path), kClientLogFolderName);
}

// A spool-load record, written before any attempt exists.
void LogSpoolLoaded(ReporterCore& core, std::string_view spool, size_t count) {
  // No mutex is held here: New has not yet returned a handle, so no other thread can reach the
  // core.
  WriteClientLogLocked(core.client_log.get(), "spool_loaded", "loaded", "", 0,
                       {{"spool", std::string(spool)}, {"accepted", static_cast<int64_t>(count)}},
                       RandomHex(kEventIdBytes), "");
}

}  // namespace

// The caller must hold core.mu, as CaptureScope does. The values are copied, so a scope keeps its
// session after NewSession replaces the current one.
EventScope CaptureScopeLocked(const ReporterCore& core) {
  return {.session = core.session,
          .app_session = core.app_session,
          .attempt_session = core.attempt_session,
          .machine_id = core.machine_id,
          .version = core.version,
          .build_commit = core.build_commit,
          .build_time = core.build_time,
          .os = core.os,
          .locale = core.locale};
}

Reporter Reporter::New(ReporterIdentity identity, ReporterOptions options) {
  auto core = std::make_shared<ReporterCore>();
  auto [worker_ctx, worker_stop] = WithCancel(Context());
  core->worker_ctx = worker_ctx;
  core->worker_stop = std::move(worker_stop);
  // Two independent identifiers: NewSession replaces the second and leaves the first as it is.
  core->app_session = RandomHex(kSessionBytes);
  core->session = RandomHex(kSessionBytes);

  core->server = std::move(identity.server);
  core->machine_id = std::move(identity.machine_id);
  core->version = std::move(identity.version);
  core->os = std::string(kOs);
  core->locale = std::move(identity.locale);
  core->build_commit = std::move(identity.build_commit);
  core->build_time = std::move(identity.build_time);
  core->flush_every = options.flush_every;
  core->wall_clock = options.wall_clock ? std::move(options.wall_clock)
                                        : WallClock(&std::chrono::system_clock::now);
  core->steady_clock =
      options.steady_clock ? std::move(options.steady_clock) : SteadyNow(&SteadyClock::now);
  core->client = net::HttpClient({.timeout = options.upload_timeout});
  core->upload_retry_waits = options.upload_retry_waits;
  // An absent path selects the default, while an empty one is kept and means no spool. The funnel
  // path and the log folder derive from this value, so it must be settled before them.
  core->spool_path = options.spool_path ? std::move(*options.spool_path) : DefaultSpoolPath();
  core->funnel.spool_path = DefaultFunnelSpoolPath(core->spool_path);

  // Reads version and build data from the core because the identity has been moved from by now. It
  // must precede the spool loading, whose records go to this log.
  core->client_log = options.client_log ? std::move(options.client_log)
                                        : OpenClientLog({.dir = ClientLogFolder(core->spool_path),
                                                         .app_version = core->version,
                                                         .build_commit = core->build_commit,
                                                         .build_time = core->build_time,
                                                         .app_session = core->app_session});

  // One reading of the clock serves both spools, so their events are measured against the same
  // moment.
  const auto now = core->wall_clock();
  LoadedSpool loaded = LoadSpool(core->spool_path, now);
  core->spool_file_bytes = std::move(loaded.file_bytes);
  if (const size_t count = loaded.events.size(); count > 0) {
    // The buffer and the spool each get every loaded event. The copy must come before the loop,
    // which moves the events out and leaves emptied ones behind.
    core->buf.assign(loaded.events.begin(), loaded.events.end());
    for (Event& e : loaded.events) core->spool.emplace_back(std::move(e));
    PrintConsoleLine(StrCat("[telemetry] 载入本地待重放事件 ", count, " 条\n"));
    LogSpoolLoaded(*core, "engine", count);
  }
  if (size_t funnel_loaded = LoadFunnelSpool(core->funnel, now); funnel_loaded > 0) {
    PrintConsoleLine(StrCat("[telemetry] 载入本地 funnel 待重放事件 ", funnel_loaded, " 条\n"));
    LogSpoolLoaded(*core, "funnel", funnel_loaded);
  }
  return Reporter(std::move(core));
}

// Takes no lock, since the value is set in New before a handle exists.
std::string Reporter::AppSession() const { return core_ ? core_->app_session : std::string(); }

std::string Reporter::NewSession() const {
  if (!core_) return {};
  // Generated before locking to keep the mutex hold short. The local copy is returned because
  // another thread may replace the stored session as soon as the lock is released.
  std::string session = RandomHex(kSessionBytes);
  std::lock_guard lock(core_->mu);
  core_->session = session;
  return session;
}

EventScope Reporter::CaptureScope() const {
  if (!core_) return {};
  std::lock_guard lock(core_->mu);
  return CaptureScopeLocked(*core_);
}

void Reporter::SetToken(std::string_view token) const {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mu);
    core_->token = token;
  }
  // Stands outside the block above so that the mutex is already released when the worker is asked.
  if (!token.empty()) RequestFlush(*core_);
}

Span Reporter::Begin(std::string_view step) const {
  if (!core_) return Span();
  // The span is given the shared pointer and the start time read here, not a reference to this
  // handle.
  return Span(core_, std::string(step), core_->steady_clock());
}

void Reporter::StopOnce() const {
  // However often and from however many threads Close and CloseContext are called, the cancel runs
  // once, and a racing caller waits until it has finished. Callers must have checked core_, which
  // is dereferenced without a test.
  std::call_once(core_->stop_once, [this] { core_->worker_stop.Cancel(); });
}

void Reporter::Close() const {
  if (!core_) return;
  StopOnce();
  if (core_->client_log) core_->client_log->Close();
}

Error Reporter::CloseContext(const Context& ctx) const {
  if (!core_) return {};
  StopOnce();
  // The flush comes after the worker was told to stop and before the log closes, so the log is
  // still open while it runs. A flush error does not skip closing the log; both errors are joined.
  // Both steps share ctx, so time spent uploading is no longer available for the log.
  Error flushed = FlushContext(ctx);
  Error closed = core_->client_log ? core_->client_log->CloseContext(ctx) : Error();
  return Join({std::move(flushed), std::move(closed)});
}

}  // namespace vx::telemetry
