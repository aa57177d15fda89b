// The state behind a Reporter handle. Internal to the telemetry library
// (and its tests).
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "base/context.h"
#include "base/doorbell.h"
#include "base/mailbox.h"
#include "net/http_client.h"
#include "telemetry/client_log_bridge.h"
#include "telemetry/clocks.h"
#include "telemetry/event_record.h"
#include "telemetry/flush_gate.h"
#include "telemetry/funnel/funnel_queue.h"
#include "telemetry/funnel/funnel_spool.h"
#include "telemetry/reporter.h"
#include "telemetry/spool.h"

namespace vx::telemetry {

// Funnel records waiting for upload and their spool, guarded by the
// reporter's lock like the engine lists.
struct FunnelState {
  std::string spool_path;  // "" for none
  FunnelQueue buf;         // waiting for upload, oldest first, newest kMaxFunnelEvents
  FunnelQueue spool;       // not yet acknowledged, oldest first; what the spool file holds
  // The spool file's bytes as this reporter last wrote them, and the
  // backup they make (their valid records, "" for none); none when not
  // known. Spares decoding the file at every write.
  std::optional<FunnelSpoolTexts> file;
  // Uploads wait until then (a rate-limit answer); the epoch for none.
  std::chrono::system_clock::time_point retry_after{};
  std::set<std::string, std::less<>> once_events;  // app events queued by this reporter
  // The last kUIEventIdWindow accepted UI event identifiers, oldest first.
  std::unordered_set<std::string> seen_ui_ids;
  std::deque<std::string> seen_ui_fifo;
};

struct ReporterCore {
  // Fixed at construction.
  std::string server;
  std::string machine_id;
  std::string version;
  std::string os;
  std::string locale;
  std::string build_commit;
  std::string build_time;
  std::string app_session;
  std::string spool_path;  // "" for none
  SteadyDuration flush_every;
  size_t max_buf = kMaxBatch;
  WallClock wall_clock;
  SteadyNow steady_clock;
  std::shared_ptr<ClientLog> client_log;  // null for none
  net::HttpClient client;                 // whole-request limit, redirects not followed
  UploadRetryWaits upload_retry_waits{};

  // Lock order: the flush gate may be held when `mu` is taken, never the
  // other way round. `mu` is never held across an upload.
  std::mutex mu;
  std::string session;            // guarded by mu
  std::string attempt_session;    // guarded by mu
  bool attempt_terminal = false;  // guarded by mu
  std::string token;              // guarded by mu
  std::deque<Event> buf;          // guarded by mu; waiting for upload, oldest first
  std::deque<SpoolEntry> spool;   // guarded by mu; not yet acknowledged, oldest first
  // guarded by mu; what the spool file holds as this reporter last read or
  // wrote it; none when not known (then it is read before the backup).
  std::optional<std::string> spool_file_bytes;
  FunnelState funnel;  // guarded by mu

  FlushGate gate;
  Doorbell worker_bell;
  Mailbox<bool> flush_requests{&worker_bell};  // one pending request covers many
  Context worker_ctx;
  Canceller worker_stop;  // ends the worker and its upload in flight
  std::once_flag stop_once;
};

// The nine values of the moment; `mu` held.
EventScope CaptureScopeLocked(const ReporterCore& core);

// Asks the worker to flush; never blocks.
void RequestFlush(ReporterCore& core);

}  // namespace vx::telemetry
